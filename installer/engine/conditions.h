// Condition expressions: numbers and quoted texts compared with ==, !=, =~,
// !~, <, <=, >, >=, combined with ',' (and) and ';' (or), grouped with
// parentheses. Installer::evaluateCondition expands [NAME] references first
// and then evaluates the text here.
#pragma once

// 1 true, 0 false, -1 when the text is in error. Only the leading part that
// forms a condition counts; the rest is ignored.
int evaluateConditionText(const char* text);
