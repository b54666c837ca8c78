// Small services over the system: program paths, the temporary folder,
// system and memory figures, console size, time and date texts, a date
// parser, path kind tests and 128-byte aligned blocks. Texts are UTF-8; every
// text copied into a caller's buffer is cut at a whole character and always
// terminated (for a size of at least 1).
#pragma once

#include <cstddef>
#include <cstdint>

namespace OrvoUtils {

// The executable of a process (0: this one); false, with the empty text, when
// the process cannot be examined or its path does not fit whole.
bool getProcessModulePath(char* buffer, int size, uint32_t processId);
// The folder of this program's executable with its last separator; always 1.
int getModulePath(char* buffer, int size);
// The file of the module (program or library) holding address (null: this
// routine's); 0, or -1 for a null buffer or a size below 1, otherwise an error
// number with the empty text (an address in no module, a path that does not
// fit whole).
int getModuleFileOfAddress(char* buffer, int size, const void* address);
// The temporary folder without trailing separators ("C:\Temp" when the
// system names none). False, with the empty text, when it does not fit
// whole; nothing is written for a size below 1.
bool getTempPath(char* buffer, int size);
// This process's command line.
const char* getCommandLine();
// The machine's name from the registry, lower case; 0 and *size the bytes
// written with the terminator, or -1 and *size 0.
int getComputerName(char* buffer, int* size);

// False for "X:..." and for texts beginning with two '\' or two '/'.
bool isRelativePath(const char* text);
bool isAbsolutePath(const char* text);

// "Linux, version %i.%i, %s" with the kernel's version and release.
void getOsVersionText(char* buffer, int size);
// The same text, made once per process.
const char* getOsVersionTextCached();

int64_t getTotalMemoryMB();         // rounded up to a multiple of 16
int64_t getTotalVirtualMemoryMB();  // rounded up to a multiple of 4
int64_t getAvailableMemoryMB();     // physical or virtual, whichever is less; multiple of 16
// "Working set: %lld MB"; 1 when the text fitted, else 0.
int getWorkingSetText(char* buffer, int size);
int64_t getWorkingSetMB();  // -1 when unknown
// False, as for output that is no terminal, when the terminal reports no
// window size; the width is then 0.
bool getConsoleSize(int* columns, int* rows);
int getConsoleWidth();

// "%02i:%02i:%02i" and "%i/%s/%i" (2014/Jan/5) of a time's local date; the
// length written, -1 when cut, 0 with the empty text when the time cannot be
// converted (its year does not fit an int).
int timeText(char* buffer, int size, int64_t time);
int dateText(char* buffer, int size, int64_t time);
// "2012/Feb/29", "2000 2 29" and the like; month 0..11, or -1 when the text
// has none. The outputs are written only for a valid date.
bool parseDateText(const char* text, int* year, int* month, int* day);

// n bytes at an address that is a multiple of 128; null when memory is out.
void* alignedAlloc(size_t n);
void alignedFree(void* block);
// The slot takes block (from malloc) and frees what it held when it differs.
void replaceBuffer(void** slot, void* block);
void noOperation();

}  // namespace OrvoUtils
