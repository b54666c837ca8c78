// The action log: the text file in which an installation records what it
// changed, so that the program, started later with the log, can undo it.
//
//   line 1   the uninstall description's path
//   line 2   the backup file's path
//   line 3   "NUMVARS" TAB n
//   n lines  "VAR" TAB name TAB value
//   then     undo records, a keyword and its fields, in the order the
//            changes were made
//
// Lines end with CR LF and fields are separated by one TAB; nothing is
// quoted or escaped. So a field may hold no CR or LF, and no TAB where one
// would split it: such texts are refused rather than written. Readers
// recognise a record by its keyword's characters at the start of the line
// and pass from field to field over runs of TABs.
//
// The Installer operations on the log (the variable block, its rewrite and
// the readers of other logs) are defined in actionlog.cpp.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/pconsole.h"
#include "platform/files.h"

namespace actionlog {

extern const char* const File;
extern const char* const Dir;
extern const char* const Shortcut;
extern const char* const NumVars;
extern const char* const ModifyFile;
extern const char* const Create;
extern const char* const Over;
extern const char* const Env;
extern const char* const Ini;
extern const char* const Firewall;
extern const char* const RegKey;
extern const char* const RegVal;
// A value that an AddValue replaced: its data (REGDATA, hexadecimal, as
// many records as it takes) and then where it is, its type and what was
// written over it (REGPREV); see registryactions.h.
extern const char* const RegData;
extern const char* const RegPrev;
extern const char* const App;
extern const char* const Port;
extern const char* const Var;
extern const char* const AddAfter;

// The longest line (without its CR LF) that every reader of the log reads
// whole; a longer one fails its write.
const int lineMax = 2603;

}  // namespace actionlog

// Joins the fields with TABs into *line. The Windows layer's undo text, when
// given, follows as the last part: it is a run of fields of its own and may
// hold TABs. False, with the reason in *error, when a field holds CR, LF or
// TAB, the undo text CR or LF, or the line would be longer than
// actionlog::lineMax.
bool formatActionLogRecord(std::string* line, std::string* error, std::initializer_list<const char*> fields,
                           const char* undoText = nullptr);

// The text for a line of a message or report: CR, LF and TAB shown as \r,
// \n and \t, other control characters as \x and two hex digits, so that a
// name found on the disk can never start a line of its own or steer a
// terminal.
std::string visibleText(const std::string& text);
// The same for a record's fields: each made visible, the TABs between them
// kept.
std::string visibleFields(const std::string& text);

// Writes the line and its CR LF to the console in one piece, so that a
// crash never leaves a record without its line end for the next record to
// run into.
void writeActionLogLine(PConsole* console, const std::string& line);

// One line of a log without its line end (CR LF or LF), read whole, a NUL
// byte included. False at the end of the file. A line longer than
// actionlog::lineMax is passed over to its end and given empty with
// *tooLong set, so that its rest is never taken for a line. *ended (may be
// null) tells whether the line had its line end: a last line without one
// was cut off.
bool readActionLogLine(FILE* file, std::string* line, bool* tooLong, bool* ended = nullptr);

// A record line taken apart: keyword is the record keyword the line begins
// with ("" for a line that is no record); fields are the texts after the
// keyword's field, split at runs of TABs; rest is the whole text after the
// keyword's field (the Windows layer's undo text for ENV, INI, SHORTCUT).
// Trailing white space of the line is dropped first.
struct ActionLogRecord {
    std::string keyword;
    std::vector<std::string> fields;
    std::string rest;
};
bool parseActionLogRecord(const char* line, ActionLogRecord* record);

// Whether the open log is what the last step of an uninstall leaves of one
// (finishUninstall): nothing but "FILE" "CREATE" records, the description
// named on its first line among them, and "DIR" records. A run stopped in
// that step may have taken the description already; what is left needs
// none.
bool isUninstallRemainder(FILE* log);
// Whether the open log is such a remainder whose files are all gone from
// the places it lists, its own among them: its records in the order that
// the uninstall writes them (the files, the description and the log itself
// last, then the folders left, the log's among them), none of those files
// there. It was moved since, with its folder, and there is nothing left to
// undo.
bool isMovedUninstallRemainder(FILE* log);
// What that means for product, for the user, following "The action log".
std::string movedRemainderText(const std::string& product);
// The files such a log lists, in its order.
std::vector<std::string> uninstallRemainderFiles(FILE* log);
// The description of an uninstall that only removes what its log lists.
std::string uninstallRemainderDescription(const char* product);
// The first folder on the way to place (a drive path) that is not there,
// or "". Gone, it was most likely moved with what place names in it (the
// product's folder): that is read there again once the folder is back.
std::string goneFolderOnWay(const std::string& place);
// Why an uninstall cannot go on when the description its log names (the
// UninstallXmlFile place) cannot be read (why names the file and the
// reason), and what that means for the product.
// A description that is not there at all (place) can be put back from
// the product's installer, which the text says how.
// A log that was moved since with its folder (isMovedUninstallRemainder)
// has nothing left to undo, which the text says instead.
std::string unreadableDescriptionText(const std::string& why, const char* product, const std::string& place,
                                     FILE* log);

// Whether the log at path records a change after its first two lines and
// its variable block. One that cannot be read whole counts as recording
// some.
bool actionLogRecordsChanges(const char* path);

// A replaced file's original stays under its name and this suffix beside it
// until the backup that holds it is in place: after a kill before that, the
// next run puts it back before it looks at the file. The name alone proves
// nothing (a user may have a file of that name): before the original moves,
// the run notes it under keptOriginalKey of the replaced file's path
// (platform/filenotes.h), with the name it goes to, and only the very file
// noted is ever taken for a kept original. The uninstall keeps an original
// that it cannot put back, as its file changed after the installation, under
// such a name too, for good (noted nowhere).
constexpr char keptOriginalSuffix[] = ".zelan-original";
std::string keptOriginalKey(const std::string& path);
// The names an original is kept under beside the file at path, the first
// that nothing has: the suffix, then the suffix and ".1" up to ".9" (n
// from 0).
const int keptOriginalNames = 10;
std::string keptOriginalName(const std::string& path, int n = 0);

// The engine's action log writer: a console whose lines are bare (no
// prefixes), each written whole with its CR LF. A line that cannot be
// written whole (a full disk) is taken out again, so that the log stays a
// list of whole records and the change of that record can be taken back;
// when even that fails, the log is broken and takes nothing more: a line
// behind a cut one would be misread. Records go through writeRecord: the
// console's formatted print would cut a line at 1023 characters and check
// nothing. A change whose record must not fail to go in reserves its room
// before it is made.
class ActionLog : public PConsole {
public:
    ActionLog();
    ~ActionLog() override;

    // Makes a new, empty log readable by its owner only; a file or link at
    // the path is replaced, never written through. 0 or an error number.
    int create(const char* path);
    // Opens a finished log to add records at its end; a link is refused.
    int openForAppend(const char* path);
    // The same with the log opened for appending already.
    int openForAppend(platform::File&& opened);
    // Flushes the log to the disk and closes it: 0, or the error number of
    // the write that broke it or of the flush.
    int close();
    bool isOpen() const { return file.isOpen(); }
    // The error number of the write that broke the log, else of the last
    // write of lines that failed, or 0.
    int failure() const { return firstError ? firstError : lastError; }
    // How many lines could not be written since opening.
    int linesLost() const { return lostLines; }
    // While held, lines wait in memory and reach the file together, at the
    // next flush or close, as one write that takes them all or none of
    // them; many short records then cost one write. Released, each line is
    // written at once.
    void hold(bool held);
    // Writes what waits: 0, or failure().
    int flush();

    void Write(const char* text, int length) override;
    // A record of fields (see formatActionLogRecord): 0, or -1 with the
    // reason in *error when it could not be written whole, or the log had
    // failed before.
    int writeRecord(std::string* error, std::initializer_list<const char*> fields, const char* undoText = nullptr);
    // Makes sure that the log takes a record of these fields (on top of
    // the records reserved before) however full the disk becomes meanwhile:
    // 0 with the bytes held for it added to *held, or -1 with the reason in
    // *error, when the change it is to record must not be made.
    int reserve(std::string* error, int64_t* held, std::initializer_list<const char*> fields);
    // Gives up bytes held by reserve, once their records are written or
    // will not be.
    void release(int64_t held) { promised = promised > held ? promised - held : 0; }

private:
    platform::File file;
    int firstError;     // the log is broken
    int lastError = 0;  // the last line was not written
    int lostLines = 0;
    int64_t end = 0;        // bytes in the file
    int64_t promised = 0;   // held for records by reserve
    int64_t reservedEnd = 0;  // room taken on the disk up to here
    bool holding = false;
    std::string waiting;   // lines held, not yet written
    int waitingLines = 0;
    // Writes lines at the log's end whole, or takes back what went in.
    void writeLines(const char* text, int64_t length, int lines);
};
