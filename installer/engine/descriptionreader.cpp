/*
 * Gives record readers index-checked access to a parsed description (node names, texts and
 * children), decimal attributes that log what they reject, and the log line for a cut field, each
 * naming the dialog being read.
 */
#include "installer/engine/descriptionreader.h"

#include "foundation/pconsole.h"
#include "foundation/pstream.h"
#include "foundation/pxml.h"
#include "utils/numbertext.h"

bool parseDescriptionText(std::string text, PXML* document) {
    PBufStream stream;
    OrvoUtils::ErrorRef error;
    // The buffer is given the text's length without the added NUL, so the parser sees only the
    // text while a terminator still follows it.
    text.push_back('\0');
    stream.SetBuffer(error, &text[0], int64_t(text.size() - 1));
    return !error.isError() && !document->ParseStreamStrict(error, &stream, PXML::AllChecks).isError();
}

const char* DescriptionReader::attribute(int node, const char* name) const {
    return document.GetAttribute(node, name);
}

const char* DescriptionReader::text(int node) const {
    if (node < 0 || node >= document.Count())
        return nullptr;
    return document.GetNode(node)->text;
}

const char* DescriptionReader::tag(int node) const {
    if (node < 0 || node >= document.Count() || !document.GetNode(node)->name)
        return "";
    return document.GetNode(node)->name;
}

std::vector<int> DescriptionReader::children(int node) const {
    std::vector<int> list;
    // Only nodes after node are scanned, so a child is found only when it comes after its parent
    // in the list; node -1 starts the scan at 0 and gathers the nodes whose parent is -1.
    for (int i = node + 1 < 0 ? 0 : node + 1; i < document.Count(); ++i)
        if (document.GetNode(i)->parent == node)
            list.push_back(i);
    return list;
}

bool DescriptionReader::decimal(int node, const char* name, int32_t* value) const {
    const char* given = attribute(node, name);
    if (!given)
        return false;
    if (OrvoUtils::parseInt(value, given))
        return true;
    if (log)
        log->Printf("WARNING: Attribute %s of <%s> is not a decimal number: \"%.64s\" (dialog: %s)", name, tag(node),
                    given, dialogName);
    return false;
}

void DescriptionReader::reportCut(int node, const char* what, int kept) const {
    if (log)
        log->Printf("WARNING: The %s of <%s> is longer than %d characters and is cut (dialog: %s)", what, tag(node),
                    kept, dialogName);
}
