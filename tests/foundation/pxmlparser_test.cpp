/*
 * Tests the XML reader and writer on PXML: parsing from buffers, files and streams, messages and
 * codes for malformed input, the check flags that relax them, insertion below an existing element,
 * writing with indentation and escapes, and round trips. Each case parses through the parse
 * helper, which reads the text via a PBufStream and requires the stream to be closed afterwards,
 * and compares the result with xmltable's dump, which renders every record as name(parent),
 * {attributes} if any, and ='text' when the text is not null. FaultyStream injects failures in
 * size, open and read, and two randomized tests compare outcomes rather than exact texts.
 */
#include "foundation/pxmlparser.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/pfilestream.h"
#include "foundation/pxml.h"
#include "tests/foundation/xmltable.h"
#include "tests/support/temproot.h"

using OrvoUtils::ErrorRef;
using testsupport::TempRoot;
using xmltable::dump;

namespace {

// Flattens the error chain into one string; chained messages appear joined by " | ".
std::string textOf(const ErrorRef& e) { return OrvoUtils::errorText(e).c_str(); }

// Parses text as a complete stream under the given parent with the given checks and returns the
// error, which is empty on success.
ErrorRef parse(PXML& doc, const std::string& text, int flags = PXML::AllChecks, int parent = -1) {
    PBufStream stream;
    ErrorRef e;
    stream.SetBuffer(e, const_cast<char*>(text.data()), static_cast<int64_t>(text.size()));
    doc.ParseAndInsertStreamStrict(e, &stream, parent, flags);
    EXPECT_EQ(0, stream.IsOpen());
    return e;
}

// Serializes the whole document to a memory stream, reopens it and reads GetSize bytes back as a
// string.
std::string written(PXML& doc) {
    PMemStream out(256);
    EXPECT_EQ(0, doc.WriteStream(&out));
    ErrorRef e;
    out.Open(e);
    std::string text(static_cast<size_t>(out.GetSize()), '\0');
    int n = 0;
    out.Read(e, &text[0], static_cast<int>(text.size()), &n);
    return text;
}

// A buffer stream whose size, open and read can be made to misbehave.
class FaultyStream : public PBufStream {
public:
    // The error from SetBuffer goes to the ignored member, since a failure there is not under
    // test.
    explicit FaultyStream(const char* text) { SetBuffer(ignored, const_cast<char*>(text), static_cast<int64_t>(std::strlen(text))); }
    // The default -2 means the real size; -1 and larger values are reported instead, so the parser
    // can be fed an unusable or overstated size.
    int64_t GetSize() override { return size >= -1 ? size : PBufStream::GetSize(); }
    // failOpen refuses before any opening happens, with code 5.
    ErrorRef& Open(ErrorRef& out) override {
        if (failOpen)
            return OrvoUtils::makeError(out, "FaultyStream::Open", 5, "refused");
        return PBufStream::Open(out);
    }
    // failRead reports zero bytes read along with the error.
    ErrorRef& Read(ErrorRef& out, void* buffer, int length, int* read) override {
        if (failRead) {
            *read = 0;
            return OrvoUtils::makeError(out, "FaultyStream::Read", 5, "broken");
        }
        return PBufStream::Read(out, buffer, length, read);
    }
    int64_t size = -2;
    bool failOpen = false;
    bool failRead = false;
    ErrorRef ignored;
};

}  // namespace

TEST(PXMLParser, WellFormedDocuments) {
    struct Case {
        const char* text;
        const char* table;
    };
    // Mixed content keeps only the text of leaves, ends of tags are matched loosely as the notes
    // say, outer whitespace is trimmed, and the five named entities are decoded once, leaving
    // "&#65;" and "&foo;" as written.
    const Case cases[] = {
        {"", ""},
        {"<?xml version='1.0'?>\n<!-- only a comment -->\n", ""},
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r/>\n", "r(-1)=''"},
        {"<a>lost<b>x</b>lost too</a>", "a(-1) b(0)='x'"},
        {"<a><b>x</b></c>", "a(-1) b(0)='x'"},             // non-leaf closing names are not compared
        {"<abc>t</ab>", "abc(-1)='t'"},                     // a closing prefix closes
        {"<a> \n\t\r </a>", "a(-1)=''"},
        {"<a>  keep  inner  </a>", "a(-1)='keep  inner'"},
        {"<a>&amp;lt; &#65; &foo; &lt;&gt;&quot;&apos;</a>", "a(-1)='&lt; &#65; &foo; <>\"''"},
        {"<a x='say \"hi\"' y=\"it's\"/>", "a(-1){x=say \"hi\";y=it's}=''"},
        {"<a b c=\"x\"/>", "a(-1){b=x}=''"},
        {"<a x=\"1\" X=\"2\"y='3'/>", "a(-1){x=1;X=2;y=3}=''"},
        {"<a x=\"&lt;&amp;\" =\"e\"/>", "a(-1){x=<&;=e}=''"},
        {"<a><b/></a>", "a(-1) b(0)=''"},
        {"<a><!-- c --></a>", "a(-1)=''"},
        {"<a>abc<!-- x --></a>", "a(-1)='abc'"},            // text survives a comment
        {"<a> ab<!--x-->cd </a>", "a(-1)='abcd'"},
        {"<a>x<?pi data?></a>", "a(-1)='x'"},
        {"<a><!-- <b>not</b> --><c/></a>", "a(-1) c(0)=''"},
        {"<a:b c:d='1'>\xC3\xA9</a:b>", "a:b(-1){c:d=1}='\xC3\xA9'"},
        {"<\xC3\xA9l\xC3\xA9ment/>", "\xC3\xA9l\xC3\xA9ment(-1)=''"},
        {"< a />", "a(-1)=''"},
        {"<r>\n <i>1</i>\n <i>2</i>\n</r>\ntrailing text", "r(-1) i(0)='1' i(0)='2'"},
        {"<a><b>x</b><c/></a>", "a(-1) b(0)='x' c(0)=''"},
        // An instruction without "?>" ends before its first '>' or at its
        // first '?'; the elements after it stay.
        {"<?xml version=\"1.0\">\n<root><x>1</x></root>", "root(-1) x(0)='1'"},
        {"<r><?pi ><a/><?ok?><b>t</b></r>", "r(-1) a(0)='' b(0)='t'"},
        {"<r><?pi a?b><c/></r>", "r(-1) c(0)=''"},
        {"<a>x<?pi >y</a>", "a(-1)='x >y'"},
        {"<a>x<?pi a?b ?>y</a>", "a(-1)='xy'"},
    };
    for (const Case& c : cases) {
        PXML doc;
        ErrorRef e = parse(doc, c.text);
        // Every case uses AllChecks and must parse without an error.
        EXPECT_FALSE(e) << c.text << ": " << textOf(e);
        EXPECT_EQ(c.table, dump(doc)) << c.text;
    }
}

TEST(PXMLParser, MalformedDocumentsGivePositionedMessages) {
    struct Case {
        const char* text;
        const char* error;
        int code;
        const char* left;   // the records that stay behind
    };
    // Codes come from the first entry of the chain; messages raised inside an element get a "Tag
    // parent: name (index)" prefix, and the last column shows the records that remain after the
    // failure.
    const Case cases[] = {
        {"<a><b></a>", "Closing tag (</a>) at byte 9 doesn't match last opening tag (<b>)", 1, "a(-1) b(0)"},
        {"<a/><b/>", "Multiple root tags: <a> and then <b/> at byte 5", -1, "a(-1)=''"},
        {"<a></a>\n<b x='1'>", "Multiple root tags: <a> and then <b x='1'> at byte 9", -1, "a(-1)=''"},
        {"<1a/>", "Invalid characters in tagname: 1a", -1, ""},
        {"<a.b/><-c/>", "Multiple root tags: <a.b> and then <-c/> at byte 7", -1, "a.b(-1)=''"},
        {"<r><-c/></r>", "Tag parent: r (0) | Invalid characters in tagname: -c", -1, "r(-1)"},
        {"<!DOCTYPE html><html/>", "Invalid characters in tagname: !DOCTYPE", -1, ""},
        {"<a><![CDATA[x]]></a>", "Tag parent: a (0) | Invalid characters in tagname: ![CDATA[x]]", -1, "a(-1)"},
        {"<a x=1/>", "Missing opening quotation for attribute: x", -2, ""},
        {"<a x/>", "Invalid attrib name - length overrun (not possible?)", -1, ""},
        {"<a x>", "Invalid attrib name - length overrun (not possible?)", -1, ""},
        {"<a x='1/>", "Missing closing quotation for attribute: x", -3, ""},
        {"<a x=\"a>b\"/>", "Missing closing quotation for attribute: x", -3, ""},
        {"<a -x='1'/>", "Invalid attrib name - invalid characters: -x", -1, ""},
        {"<a x=\"a<b\"/>", "Opening tag at byte 7 before root tag is closed", 1, ""},
        {"<r><a x=\"<\"/></r>", "Opening tag at byte 9 before previous tag (<r>) is closed", 1, "r(-1)"},
        {"<a>", "Root tag (<a>) never closed", 1, "a(-1)"},
        {"<a><b>", "Root tag (<a>) never closed", 1, "a(-1) b(0)"},
        {"<a>x<!-- y --->z</a>", "Root tag (<a>) never closed", 1, "a(-1)"},
        {"<a><b x='1'", "Reached EOF before closing tag <a>", 1, "a(-1)"},
        {"<a", "Reached EOF before closing root tag", 1, ""},
        {"</a>", "Closing tag (</a>) at byte 0 without an opening tag", 1, ""},
        {"<a/>\n</a>", "Closing tag (</a>) at byte 5 without an opening tag", 1, "a(-1)=''"},
        {"<>", "Invalid tag name - no name or leading whitespace", -1, ""},
        {"<a>< /a>", "Tag parent: a (0) | Invalid tag name - no name or leading whitespace", -1, "a(-1)"},
        {"<r><a><b x/></a></r>", "Tag parent: a (1) | Invalid attrib name - length overrun (not possible?)", -1,
         "r(-1) a(0)"},
        // A declaration that lost its end must not swallow the root.
        {"<?xml version=\"1.0\"\n<root/>", "Opening tag at byte 20 before processing instruction at byte 0 is closed",
         1, ""},
        {"<r><?pi <a/></r>", "Opening tag at byte 8 before processing instruction at byte 3 is closed", 1, "r(-1)"},
    };
    for (const Case& c : cases) {
        PXML doc;
        ErrorRef e = parse(doc, c.text);
        EXPECT_EQ(c.error, textOf(e)) << c.text;
        // errorCodeAt with 0 reads the code of the first entry in the chain.
        EXPECT_EQ(c.code, OrvoUtils::errorCodeAt(e, 0)) << c.text;
        // No nameless record stays behind.
        EXPECT_EQ(c.left, dump(doc)) << c.text;
    }
}

TEST(PXMLParser, NulBytesInTagsAndKeptTextAreRefused) {
    struct Case {
        std::string text;
        const char* error;   // null: parses
        const char* left;
    };
    using std::string;
    // Each string is built with an explicit length so that its embedded NUL bytes are kept.
    const Case cases[] = {
        {string("<\0/>", 4), "NUL byte at byte 1 inside a tag", ""},
        {string("<a x='1\0'/>", 11), "NUL byte at byte 7 inside a tag", ""},
        {string("<r><a\0/></r>", 12), "NUL byte at byte 5 inside a tag", "r(-1)"},
        {string("<r></r\0>", 8), "NUL byte at byte 6 inside a tag", "r(-1)"},
        {string("<a>x\0y</a>", 10), "NUL byte at byte 4 in the text of <a>", "a(-1)"},
        {string("<a>x<!-- -->y\0</a>", 18), "NUL byte at byte 13 in the text of <a>", "a(-1)"},
        {string("<a>\0<!-- -->y</a>", 17), "NUL byte at byte 3 in the text of <a>", "a(-1)"},
        // Where the text is discarded, or inside a comment, it does no harm.
        {string("<r>\0<a/>\0</r>", 13), nullptr, "r(-1) a(0)=''"},
        {string("<a><!-- \0 -->y</a>", 18), nullptr, "a(-1)='y'"},
    };
    for (const Case& c : cases) {
        PXML doc;
        ErrorRef e = parse(doc, c.text);
        // A null expected error stands for "No error", the text errorText gives for an empty
        // ErrorRef.
        EXPECT_EQ(c.error ? c.error : "No error", textOf(e)) << c.left;
        EXPECT_EQ(c.left, dump(doc)) << c.left;
    }
}

TEST(PXMLParser, HeldTextGrowsGeometrically) {
    // Text interrupted by comments is held across them; copying it anew for
    // every piece made such texts take quadratic time.
    PDynBuf buffer;
    // Each piece is 2049 bytes, and 2048 of them total 4,196,352 bytes, about 2^22.
    const std::string piece(2049, 'x');
    int grown = 0;
    int capacity = buffer.Capacity();
    for (int i = 0; i < 2048; ++i) {
        ASSERT_TRUE(buffer.Append(piece.data(), static_cast<int>(piece.size())));
        if (buffer.Capacity() != capacity)
            ++grown;
        capacity = buffer.Capacity();
    }
    EXPECT_EQ(2048 * 2049, buffer.Length());
    // Doubling from a small capacity reaches 2^22 in about 22 steps, so more than 24 growths would
    // mean linear growth.
    EXPECT_LE(grown, 24);

    std::string text = "<a>";
    // 512 pieces split by empty comments must be joined into one text of 512 × 2049 = 1,049,088
    // bytes.
    for (int i = 0; i < 512; ++i)
        text += piece + "<!---->";
    text += "</a>";
    PXML doc;
    ASSERT_FALSE(parse(doc, text));
    EXPECT_EQ(512u * piece.size(), std::strlen(doc.GetNode(0)->text));
}

TEST(PXMLParser, ChecksCanBeSwitchedOff) {
    struct Case {
        const char* text;
        int flags;
        const char* table;
    };
    // Each case clears only the flag or flags that would refuse it and shows what the parser keeps
    // once that check is off.
    const Case cases[] = {
        {"<a><b></a></a>", PXML::AllChecks & ~PXML::CheckClosingName, "a(-1) b(0)=''"},
        {"<a/><b/>", PXML::AllChecks & ~PXML::CheckSingleRoot, "a(-1)='' b(-1)=''"},
        {"<1a/>", PXML::AllChecks & ~PXML::CheckTagName, "1a(-1)=''"},
        {"<a -x='1'/>", PXML::AllChecks & ~PXML::CheckAttributeName, "a(-1){-x=1}=''"},
        {"<a><b>", PXML::AllChecks & ~PXML::CheckUnclosed, "a(-1) b(0)"},
        {"<a x='<'/>", PXML::AllChecks & ~PXML::CheckLessThanInTag, "a(-1){x=<}=''"},
        {"<a><b x='1'", PXML::AllChecks & ~(PXML::CheckEndInTag | PXML::CheckUnclosed), "a(-1) b(0){x=1}"},
    };
    for (const Case& c : cases) {
        PXML doc;
        ErrorRef e = parse(doc, c.text, c.flags);
        EXPECT_FALSE(e) << c.text << ": " << textOf(e);
        EXPECT_EQ(c.table, dump(doc)) << c.text;
    }
}

TEST(PXMLParser, InsertBelowAnElement) {
    PXML doc;
    ASSERT_FALSE(parse(doc, "<r><x/><y/></r>"));
    // A parent index of 1 makes the parsed top-level elements children of x, so several of them
    // are accepted.
    ErrorRef e = parse(doc, "<a/><b>t</b>", PXML::AllChecks, 1);
    EXPECT_FALSE(e) << textOf(e);
    EXPECT_EQ("r(-1) x(0)='' y(0)='' a(1)='' b(1)='t'", dump(doc));

    // An extra closing tag must not climb above the element inserted into.
    e = parse(doc, "<c/></x><d/>", PXML::AllChecks, 2);
    // The stray </x> stops the parse, and c, parsed before it, stays below y.
    EXPECT_EQ("Closing tag (</x>) at byte 4 without an opening tag", textOf(e));
    EXPECT_EQ("r(-1) x(0)='' y(0)='' a(1)='' b(1)='t' c(2)=''", dump(doc));

    PXML other;
    ASSERT_FALSE(parse(other, "<r><x/><y/></r>"));
    // An unclosed element inserted below y is reported under y's name, not under the name of the
    // new element.
    e = parse(other, "<c>", PXML::AllChecks, 2);
    EXPECT_EQ("Root tag (<y>) never closed", textOf(e));
    e = parse(other, "<d><e/>", PXML::AllChecks, 0);
    EXPECT_EQ("Root tag (<r>) never closed", textOf(e));
    e = parse(other, "<z x/>", PXML::AllChecks, 1);
    EXPECT_EQ("Tag parent: x (1) | Invalid attrib name - length overrun (not possible?)", textOf(e));

    // Count() is one past the last node, so the parent does not exist and the error carries code
    // 4.
    e = parse(other, "<a/>", PXML::AllChecks, other.Count());
    EXPECT_EQ("Trying to insert XML with non-existent parent tag", textOf(e));
    EXPECT_EQ(4, OrvoUtils::errorCodeAt(e, 0));
}

TEST(PXMLParser, StreamsAndFiles) {
    TempRoot t;
    PXML doc;
    ErrorRef e;
    // Empty and null file names give the same message.
    doc.ParseFileStrict(e, "", PXML::AllChecks);
    EXPECT_EQ("Empty file name", textOf(e));
    doc.ParseFileStrict(e, nullptr, PXML::AllChecks);
    EXPECT_EQ("Empty file name", textOf(e));
    std::string missing = t.file("missing.xml");
    doc.ParseFileStrict(e, missing.c_str(), PXML::AllChecks);
    EXPECT_EQ("[PXML::ParseFileStrict] Could not open file " + missing + " for parsing. | [PFileStream::Open] (" +
                  std::to_string(platform::errNotFound) + ") " + platform::errorMessage(platform::errNotFound),
              textOf(e));
    // ParseFile reports failure as 1 and success as 0 instead of filling an error.
    EXPECT_EQ(1, doc.ParseFile(missing.c_str()));

    std::string path = t.file("defaults.xml");
    const char text[] = "<DefValues>\r\n  <Value Name=\"a\">1</Value>\r\n</DefValues>\r\n";
    ASSERT_EQ(0, platform::writeFileAtomic(path.c_str(), text, sizeof text - 1));
    EXPECT_EQ(0, doc.ParseFile(path.c_str()));
    EXPECT_EQ("DefValues(-1) Value(0){Name=a}='1'", dump(doc));

    FaultyStream unsized("<a/>");
    unsized.size = -1;
    PXML d1;
    d1.ParseStreamStrict(e, &unsized, PXML::AllChecks);
    // The parser refuses a size of -1, and the stream is closed again afterwards.
    EXPECT_EQ("[PXML::ParseAndInsertStreamStrict] Stream size -1 cannot be parsed", textOf(e));
    EXPECT_EQ(0, unsized.IsOpen());
    // A size just below INT_MAX is refused as well, and the document gets no records.
    unsized.size = int64_t(INT_MAX) - 1;
    d1.ParseStreamStrict(e, &unsized, PXML::AllChecks);
    EXPECT_EQ("[PXML::ParseAndInsertStreamStrict] Stream size 2147483646 cannot be parsed", textOf(e));
    EXPECT_EQ(0, d1.Count());

    FaultyStream longer("<a/>");
    longer.size = 6;
    d1.ParseStreamStrict(e, &longer, PXML::AllChecks);
    // Reading 4 bytes where 6 were announced fails with code 3.
    EXPECT_EQ("Read data does not match file size (read: 4, file size: 6)", textOf(e));
    EXPECT_EQ(3, OrvoUtils::errorCodeAt(e, 0));

    FaultyStream broken("<a/>");
    broken.failRead = true;
    d1.ParseStreamStrict(e, &broken, PXML::AllChecks);
    // The read error appears twice in the chain.
    EXPECT_EQ("[PXML::ParseAndInsertStreamStrict] Error occurred while reading the input stream: "
              "[FaultyStream::Read] broken | [FaultyStream::Read] broken",
              textOf(e));
    EXPECT_EQ(0, broken.IsOpen());

    FaultyStream closed("<a/>");
    closed.failOpen = true;
    d1.ParseStreamStrict(e, &closed, PXML::AllChecks);
    EXPECT_EQ("[PXML::ParseAndInsertStreamStrict] The provided stream could not be opened | [FaultyStream::Open] refused",
              textOf(e));
    // ParseStream returns 1 for a stream that cannot be opened.
    EXPECT_EQ(1, d1.ParseStream(&closed));

    // A stream handed over open comes back closed.
    FaultyStream open("<a/>");
    open.Open(e);
    // A stream passed in already open is read and then closed.
    EXPECT_EQ(0, d1.ParseStream(&open));
    EXPECT_EQ(0, open.IsOpen());
    EXPECT_EQ("a(-1)=''", dump(d1));
}

TEST(PXMLWriter, IndentsAndEscapes) {
    PXML doc;
    int root = doc.SetValue(-1, "root", nullptr, false);
    doc.SetAttribute(root, "v", "a<b&c\"'");
    doc.SetAttribute(root, "none", nullptr);
    int child = doc.SetValue(root, "child", "x>y", false);
    doc.SetValue(child, "leaf", "", false);
    doc.GetNode(child)->SetText("not written: the element has children");
    doc.SetValue(root, "second", "2", true);
    // One space of indent per level; attribute values escape all five special characters; a null
    // attribute is written as ""; an element with children omits its text; an empty leaf is
    // written as an open and a close tag.
    const std::string expected =
        "<root v=\"a&lt;b&amp;c&quot;&apos;\" none=\"\">\n"
        " <child>\n"
        "  <leaf></leaf>\n"
        " </child>\n"
        " <second>2</second>\n"
        "</root>\n";
    EXPECT_EQ(expected, written(doc));

    TempRoot t;
    std::string path = t.file("config.xml");
    EXPECT_EQ(0, doc.WriteFile(path.c_str()));
    std::string content;
    ASSERT_EQ(0, platform::readWholeFile(path.c_str(), &content));
    EXPECT_EQ(expected, content);
    // WriteFile returns -1 when the folder is missing and 1 when writing fails, as on /dev/full.
    EXPECT_EQ(-1, doc.WriteFile(t.file("no/folder/config.xml").c_str()));
    EXPECT_EQ(1, doc.WriteFile("/dev/full"));

    PBufStream tooSmall;
    ErrorRef e;
    tooSmall.Allocate(e, 10);
    // A 10-byte buffer cannot hold the document, so WriteStream returns 1 and closes it.
    EXPECT_EQ(1, doc.WriteStream(&tooSmall));
    EXPECT_EQ(0, tooSmall.IsOpen());

    PMemStream part(64);
    part.Open(e);
    EXPECT_EQ(0, doc.WriteNode(child, &part, 3));
    // WriteNode refuses an index with no node by returning 1.
    EXPECT_EQ(1, doc.WriteNode(99, &part, 0));

    // Parsing what was written gives back the same records.
    PXML again;
    ASSERT_FALSE(parse(again, expected));
    // The null attribute reads back as an empty value, and child's dropped text is absent.
    EXPECT_EQ("root(-1){v=a<b&c\"';none=} child(0) leaf(1)='' second(0)='2'", dump(again));

    char buffer[32];
    // EscapeText returns the length written: "a" + "&lt;" + "b" + "&amp;" is 11 characters.
    EXPECT_EQ(11, PXML::EscapeText(buffer, sizeof buffer, "a<b&", 4));
    EXPECT_STREQ("a&lt;b&amp;", buffer);
    // With 5 bytes "a&lt;" plus a terminator does not fit, so only "a" is written and 1 returned.
    EXPECT_EQ(1, PXML::EscapeText(buffer, 5, "a<b", 3));
    EXPECT_STREQ("a", buffer);
}

TEST(PXMLParser, RandomBytesNeverCrash) {
    // A fixed seed makes the 20000 rounds the same on every run.
    std::mt19937 random(12345);
    const char alphabet[] = "<<<>>>//==\"\"''!!?\?--&&;; \t\nabcAB:_.1\xC3\xA9";
    const std::string seed =
        "<?xml version=\"1.0\"?><!-- c --><r a=\"1\" b='&amp;'><x>t&lt;</x><y/><z q=\"v\">u<!-- k --></z></r>";
    int parsed = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // Odd rounds draw up to 119 bytes, from the alphabet when round % 4 is 1 and arbitrary
        // otherwise; even rounds make one to four edits to the seed document.
        if (round % 2) {
            size_t n = random() % 120;
            for (size_t i = 0; i < n; ++i)
                text += round % 4 == 1 ? alphabet[random() % (sizeof alphabet - 1)] : static_cast<char>(random() % 256);
        } else {
            text = seed;
            for (int k = 1 + static_cast<int>(random() % 4); k > 0; --k) {
                size_t at = random() % (text.size() + 1);
                switch (random() % 3) {
                case 0: text.insert(at, 1, alphabet[random() % (sizeof alphabet - 1)]); break;
                case 1: if (at < text.size()) text.erase(at, 1); break;
                default: if (at < text.size()) text[at] = static_cast<char>(random() % 256); break;
                }
            }
        }
        // One round in five uses a random flag value below 128 instead of AllChecks.
        int flags = round % 5 == 0 ? static_cast<int>(random() % 128) : PXML::AllChecks;
        PXML doc;
        ErrorRef e = parse(doc, text, flags);
        // Whatever the outcome, every record left behind must have a name, a parent before it and
        // an index equal to its position.
        for (int i = 0; i < doc.Count(); ++i) {
            ASSERT_NE(nullptr, doc.GetNode(i)->name) << text;
            ASSERT_LT(doc.GetNode(i)->parent, i) << text;
            ASSERT_EQ(i, doc.GetNode(i)->index);
        }
        // Only clean AllChecks parses are written out, parsed again and compared record by record.
        if (e || flags != PXML::AllChecks)
            continue;
        ++parsed;
        PXML again;
        ErrorRef e2 = parse(again, written(doc));
        EXPECT_FALSE(e2) << text << ": " << textOf(e2);
        EXPECT_EQ(dump(doc), dump(again)) << text;
    }
    // Over 100 rounds must reach the round trip.
    EXPECT_GT(parsed, 100);
}

// The caller's bytes are parsed where they lie, with other bytes behind
// them (the next file of a payload): whatever follows is never read, and
// the result is the stream's.
TEST(PXMLParser, TextInPlaceReadsNothingBehindIt) {
    std::mt19937 random(777);
    const char alphabet[] = "<<<>>>//==\"\"''!!?\?--&&;; \tabc";
    // Fixed cut-off prefixes come before 3000 random texts of up to 39 characters.
    std::vector<std::string> texts = {"", "<", "<a>x<", "<a>x</", "<a/><", "<a x='1'", "<a><!--", "<a><?",
                                      "<r><i>1</i><i>2</i></r>", "<a>t</a"};
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (size_t n = random() % 40; n > 0; --n)
            text += alphabet[random() % (sizeof alphabet - 1)];
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        for (int flags : {0, int(PXML::AllChecks), int(PXML::CheckEndInTag)}) {
            // The bytes behind the text look like the rest of an element, a comment end or an
            // instruction end; parsing them would change the result.
            std::string bytes = text + "/b>x</a>-->?><";
            PXML inPlace, streamed;
            ErrorRef e;
            inPlace.ParseTextStrict(e, bytes.data(), int64_t(text.size()), flags);
            ErrorRef expected = parse(streamed, text, flags);
            // The in-place parse must match a stream parse of the text alone in error, message and
            // records.
            EXPECT_EQ(bool(expected), bool(e)) << text << " flags " << flags;
            EXPECT_EQ(textOf(expected), textOf(e)) << text << " flags " << flags;
            EXPECT_EQ(dump(streamed), dump(inPlace)) << text << " flags " << flags;
        }
    }
    PXML doc;
    ErrorRef e;
    // A length of -1, or a null pointer with a nonzero length, reports an error; a null pointer
    // with length 0 parses to an empty document.
    EXPECT_TRUE(doc.ParseTextStrict(e, "<a/>", -1, PXML::AllChecks));
    EXPECT_TRUE(doc.ParseTextStrict(e, nullptr, 3, PXML::AllChecks));
    EXPECT_FALSE(doc.ParseTextStrict(e, nullptr, 0, PXML::AllChecks));
    EXPECT_EQ(0, doc.Count());
}

TEST(PXMLWriter, LeafTextKeepsInnerBlanksAndLosesOuterOnes) {
    // A value written with blanks around it reads back trimmed; a comment
    // inside it does not cut it off.
    PXML doc;
    doc.SetValue(-1, "DefValues/Value", "  two  words\t\n", false);
    std::string text = written(doc);
    // The writer keeps the value's blanks, tab and newline exactly as stored.
    EXPECT_EQ("<DefValues>\n <Value>  two  words\t\n</Value>\n</DefValues>\n", text);
    PXML again;
    ASSERT_FALSE(parse(again, text));
    // Reading it back trims the outer whitespace and keeps the inner double space.
    EXPECT_STREQ("two  words", again.GetNode(1)->text);

    PXML edited;
    ASSERT_FALSE(parse(edited, "<DefValues><Value Name=\"x\">abc<!-- edited by hand --></Value></DefValues>"));
    // The hand-added comment after the text leaves the text "abc".
    EXPECT_STREQ("abc", edited.GetNode(1)->text);
}
