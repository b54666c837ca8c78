// Line insertions into text files: a modification file names pairs of
// blocks, an anchor block of consecutive lines to look for and a block of
// lines to add right after it.
//
//   2            a line count (the rest of its line is ignored)
//   anchor 1     that many lines of the anchor block
//   anchor 2
//   1            the count of the block to add
//   added 1
//   ...          further pairs
//
// Lines compare without their line ends (CR LF or LF). A modified target
// keeps each of its lines' own line ends, and has a last line end exactly
// when it had one before, so that an undo gives back the very bytes. The
// new content goes to a file beside the target that replaces it whole:
// a failed write leaves the target as it was.
#pragma once

#include <memory>
#include <string>
#include <vector>

// One block: its lines without their line ends.
struct TextBlock {
    int count = 0;
    std::vector<std::string> lines;
};

class ModificationFile {
public:
    // Reads the file whole; a file that cannot be read, or that (as the
    // administrator) others may write, parses to nothing: its lines decide
    // what is taken out of another file.
    explicit ModificationFile(const char* path);
    // Why the file could not be read ("" when it was).
    const std::string& problem() const { return why; }
    // The file was there but not trusted (readTrustedFile).
    bool refused() const { return distrusted; }

    // True when at least one complete pair was read and nothing incomplete
    // follows it; a text after the last pair that is no count ends the
    // pairs.
    bool parse();
    int pairCount() const { return static_cast<int>(anchors.size()); }
    const TextBlock& anchor(int pair) const { return *anchors[pair]; }
    const TextBlock& added(int pair) const { return *addedBlocks[pair]; }

private:
    bool readCount(int* count);
    bool readBlock(int count, TextBlock* block);

    bool opened;
    bool distrusted = false;
    std::string content;
    std::string why;
    size_t at;
    std::vector<std::unique_ptr<TextBlock>> anchors;
    std::vector<std::unique_ptr<TextBlock>> addedBlocks;
};

class FileModifier {
public:
    // Reads the target; apply and undo fail when it could not be read (a
    // missing target is never made).
    explicit FileModifier(const char* target);

    // One pass over the target's lines, the pairs in order: the added lines
    // go right after each anchor found.
    bool apply(const ModificationFile& modification);
    // The same pass, taking out the lines after each anchor that still equal
    // its added block.
    bool undo(const ModificationFile& modification);
    // Puts the new content in place when it differs: 0, or the error number
    // (the target then stays as it was). Nothing to write after a failed
    // apply or undo.
    int close();
    // Why the target could not be read or written; empty when it was.
    const std::string& problem() const { return why; }

private:
    // A line of the target: its text's place in the content and its end.
    struct Line {
        size_t start = 0;
        size_t length = 0;
        const char* end = "";  // "\r\n", "\n" or, for a last line, ""
    };
    bool run(const ModificationFile& modification, bool adding);
    bool equals(size_t line, const std::string& text) const {
        return original.compare(source[line].start, source[line].length, text) == 0;
    }
    // Appends a line; its end is written once the next line or the end of
    // the file shows which end it takes.
    void write(const char* text, size_t length, const char* end);
    void writeSource(size_t line) {
        write(original.data() + source[line].start, source[line].length, source[line].end);
    }

    std::string target;
    bool loaded;
    bool finalLineEnd;    // the target's last line has its line end
    const char* lineEnd;  // the target's first line end, for lines that have none
    std::string original;
    std::vector<Line> source;
    std::string output;
    const char* pendingEnd;
    bool ran;
    std::string why;
};
