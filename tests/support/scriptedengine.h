// An engine for tests of the user interfaces: serves pages built in the test
// (elements, fields, condition objects), keeps variables and payload texts,
// walks the pages in order and records what the interface asked of it.
#pragma once

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "installer/engine/dialogs.h"
#include "installer/engine/elements.h"
#include "installer/engine/exchangeinfo.h"
#include "installer/engine/pageconditions.h"
#include "installer/ui/installerui.h"

namespace testsupport {

// A page condition whose answers the test gives in order; the last answer
// repeats.
class ScriptedCondition : public DlgCondition {
public:
    explicit ScriptedCondition(std::vector<int> scripted) : answers(std::move(scripted)) {}
    // Each call is counted in calls. Past the end of answers it keeps returning the last answer
    // given, and before any answer it returns 1, so an empty list makes the page always hold.
    int evaluate(ApplicationQueries*, InstallerUI*) override {
        ++calls;
        if (next < answers.size())
            last = answers[next++];
        return last;
    }
    std::vector<int> answers;
    size_t next = 0;
    int last = 1;
    // Counts every evaluate call, including both calls shiftNext makes for a page that fails.
    std::atomic<int> calls{0};
};

// Pages sit behind unique_ptr, so the references addPage returns and the pointers getDialog,
// getElement and getField hand out keep pointing at the same records as more pages are added.
class ScriptedEngine : public InstallExchangeInfo {
public:
    // The arguments of one evaluateTriggers call, kept in triggerRuns in call order.
    struct TriggerRun {
        int events, dialog, sub;
    };

    // ---- building the pages
    DialogRecord& addPage(int flags = 0) {
        pages.push_back(std::unique_ptr<DialogRecord>(new DialogRecord()));
        pages.back()->flags = flags;
        return *pages.back();
    }
    // Gives the page a condition object answering as scripted.
    static ScriptedCondition* holdPage(DialogRecord& page, std::vector<int> answers) {
        // The returned pointer lets the test read calls or change answers after the page has taken
        // the object.
        ScriptedCondition* condition = new ScriptedCondition(std::move(answers));
        page.pageCondition.Reset(condition);
        return condition;
    }
    // The default empty condition is one that evaluateCondition answers 1 for.
    static ElementRecord element(int kind, const char* text, const char* condition = "", const char* details = "") {
        ElementRecord e;
        e.kind = kind;
        e.setText(text);
        e.setCondition(condition);
        e.setDetails(details);
        return e;
    }
    static FieldRecord field(int type, const char* label, const char* variable, const char* content = "",
                             const char* description = "", const char* enable = "", const char* condition = "") {
        FieldRecord f;
        f.type = type;
        setRecordText(f.label, label);
        setRecordText(f.variable, variable);
        setRecordText(f.content, content);
        setRecordText(f.description, description);
        setRecordText(f.enable, enable);
        setRecordText(f.condition, condition);
        return f;
    }
    // Sets both the value and the default that getVariableDefault returns; a later setVariable
    // changes only the value.
    void define(const std::string& name, const std::string& value, const std::string& defaultValue = "") {
        values[name] = value;
        defaults[name] = defaultValue;
    }
    std::string value(const std::string& name) const {
        auto it = values.find(name);
        // "<undefined>" lets an assertion tell a missing variable from one set to an empty string.
        return it == values.end() ? "<undefined>" : it->second;
    }

    // ---- the interface
    OrvoUtils::ByteBuffer readPayloadFile(const char* alias, int64_t* size) override {
        *size = 0;
        // *size is already 0, so an unknown or null alias gives an empty buffer and size 0. A
        // known one gets one byte more than its text, set to 0, while *size leaves that byte out:
        // "abc" gives a 4-byte buffer and *size 3.
        OrvoUtils::ByteBuffer buffer;
        auto it = payload.find(alias ? alias : "");
        if (it == payload.end())
            return buffer;
        buffer.allocate(static_cast<int32_t>(it->second.size()) + 1);
        std::memcpy(buffer.data, it->second.data(), it->second.size());
        buffer.data[it->second.size()] = 0;
        *size = static_cast<int64_t>(it->second.size());
        return buffer;
    }
    DialogRecord* getDialog(int dialog, int sub) override {
        if (dialog < 0 || dialog >= static_cast<int>(pages.size()))
            return nullptr;
        DialogRecord* page = pages[static_cast<size_t>(dialog)].get();
        // A sub of -1 gives the page itself, and 0 and up give one of its subDialogs. Anything out
        // of range gives null, which the element and field methods below turn into null or a count
        // of 0.
        if (sub < 0)
            return page;
        return sub < page->subDialogs.Count() ? &page->subDialogs[sub] : nullptr;
    }
    int getDialogCount() override { return static_cast<int>(pages.size()); }
    int getCurrentDialog() override { return current; }
    int getCurrentSubDialog() override { return currentSub; }
    // The dialog and sub arguments are ignored; a name missing from updateMasks gives 0.
    int getVariableUpdateMask(const char* name, int, int) override {
        auto it = updateMasks.find(name ? name : "");
        return it == updateMasks.end() ? 0 : it->second;
    }
    ElementRecord* getElement(int dialog, int index, int sub) override {
        DialogRecord* page = getDialog(dialog, sub);
        return page && index >= 0 && index < page->elements.Count() ? &page->elements[index] : nullptr;
    }
    int getElementCount(int dialog, int sub) override {
        DialogRecord* page = getDialog(dialog, sub);
        return page ? page->elements.Count() : 0;
    }
    FieldRecord* getField(int dialog, int index, int sub) override {
        DialogRecord* page = getDialog(dialog, sub);
        return page && index >= 0 && index < page->fields.Count() ? &page->fields[index] : nullptr;
    }
    int getFieldCount(int dialog, int sub) override {
        DialogRecord* page = getDialog(dialog, sub);
        return page ? page->fields.Count() : 0;
    }
    int isCancelled() override { return cancelled.load(); }
    int isFinished() override { return finished; }
    int hasErrors() override { return errors; }
    // There are three answers: 2 when the current page or sub page has no condition object,
    // otherwise 1 or 0 from one evaluate call.
    int evaluateDialogCondition(InstallerUI* ui) override {
        DialogRecord* page = getDialog(current, currentSub);
        if (!page || !page->pageCondition.Get())
            return 2;
        return page->pageCondition.Get()->evaluate(nullptr, ui) ? 1 : 0;
    }
    int setPageResult(int result) override {
        pageResult.store(result);
        return 0;
    }
    int getPageResult() override { return pageResult.load(); }
    // An unknown name gives -1 and leaves buffer untouched; otherwise the default is copied with
    // strCopyBounded under size.
    int getVariableDefault(const char* name, char* buffer, int size) override {
        auto it = defaults.find(name ? name : "");
        if (it == defaults.end())
            return -1;
        strCopyBounded(buffer, it->second.c_str(), size);
        return 0;
    }
    int getVariable(const char* name, char* buffer, int size) override {
        auto it = values.find(name ? name : "");
        if (it == values.end())
            return -1;
        strCopyBounded(buffer, it->second.c_str(), size);
        return 0;
    }
    // A null value is stored as an empty string. Every call appends "name=value" to sets, even one
    // that repeats the current value.
    int setVariable(const char* name, const char* value) override {
        values[name] = value ? value : "";
        sets.push_back(std::string(name) + "=" + (value ? value : ""));
        return 0;
    }
    // A null or empty condition holds, and then the conditions map decides. Otherwise only the
    // literal "0" is false, so any other text, such as "x > 3", gives 1.
    int evaluateCondition(const char* condition) override {
        if (!condition || !*condition)
            return 1;
        auto it = conditions.find(condition);
        if (it != conditions.end())
            return it->second;
        return std::strcmp(condition, "0") == 0 ? 0 : 1;
    }
    // Goes one page on, as the dialog walk does: a page whose condition
    // object does not hold is shown once more and then holds the walk.
    int shiftNext(InstallerUI* ui, int, int) override {
        ++shifts;
        // onShift runs before the cancel check, so a test can cancel from it and see this step
        // return 0 without moving.
        if (onShift)
            onShift(current);
        if (cancelled.load())
            return 0;
        DialogRecord* page = getDialog(current, -1);
        // A failing page is shown once more straight through the interface, which leaves shown and
        // current unchanged. If its second evaluate still fails, -1 keeps current where it is.
        if (page && page->pageCondition.Get() && !page->pageCondition.Get()->evaluate(nullptr, ui)) {
            ui->showDialog(current);
            if (!page->pageCondition.Get()->evaluate(nullptr, ui))
                return -1;
        }
        // The last page ends the walk with finished set and nothing shown. With 3 pages, current 2
        // finishes, while current 1 shows page 2.
        if (current + 1 >= static_cast<int>(pages.size())) {
            finished = 1;
            return 0;
        }
        return showDialog(current + 1, ui);
    }
    int requestCancel(InstallerUI* ui) override {
        // Every request is counted, but cancelled is set only when the interface confirms; with a
        // null interface it never is.
        ++cancelRequests;
        if (ui && ui->confirmCancel())
            cancelled.store(1);
        return 0;
    }
    int showDialog(int dialog, InstallerUI* ui) override {
        // current and currentSub change before the interface is told, so getCurrentDialog already
        // answers the new page while ui->showDialog runs.
        current = dialog;
        currentSub = -1;
        shown.push_back(dialog);
        ui->showDialog(dialog);
        return 0;
    }
    void evaluateTriggers(InstallerUI*, int events, int dialog, int sub) override {
        triggerRuns.push_back({events, dialog, sub});
    }

    std::vector<std::unique_ptr<DialogRecord>> pages;
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> defaults;
    std::map<std::string, int> conditions;
    std::map<std::string, int> updateMasks;
    std::map<std::string, std::string> payload;
    std::function<void(int dialog)> onShift;  // called at each shiftNext

    int current = 0;
    int currentSub = -1;
    int finished = 0;
    int errors = 0;
    std::atomic<int> cancelled{0};
    std::atomic<int> pageResult{0};
    std::atomic<int> cancelRequests{0};
    int shifts = 0;
    // Pages in the order showDialog opened them; the repeated show of a failing page in shiftNext
    // is not among them.
    std::vector<int> shown;
    std::vector<std::string> sets;  // "name=value" in order
    std::vector<TriggerRun> triggerRuns;
};

}  // namespace testsupport
