/*
 * Tests PXML, which holds elements as a flat table of nodes numbered in creation order, each with
 * a parent index (-1 for a root), text and an attribute list. Most tests build the same small tree
 * with buildRABA, so expectations can name nodes by index. The tests cover path and name lookups,
 * path building from a trail, attribute storage in PXMLAttrList, value setting and the depth-first
 * Walk with its Hook callback.
 */
#include "foundation/pxml.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// R with children A, B, A; the first A holds an element C.
void buildRABA(PXML& doc) {
    // With a -1 parent both components are created, giving R as node 0 and A as node 1, and the
    // leaf's index is returned.
    EXPECT_EQ(1, doc.SetValue(-1, "R/A", "one", false));
    // Passing true makes B a new child of node 0 instead of reusing a match, so it becomes node 2.
    EXPECT_EQ(2, doc.SetValue(0, "B", "two", true));
    // Appending a second A under R gives it index 3, so R's children read A, B, A while A is still
    // found as node 1 first.
    EXPECT_EQ(3, doc.SetValue(0, "A", "three", true));
    // C goes below the first A and becomes node 4, the deepest node the lookups below can reach.
    EXPECT_EQ(4, doc.SetValue(1, "C", "four", false));
}

// Copies the list's current elements into a vector so that EXPECT_EQ can compare them with a
// literal and print them on failure.
std::vector<int> items(PList<int>& list) {
    return std::vector<int>(list.GetData(), list.GetData() + list.GetCount());
}

// Records every Hook call and ends the walk at stopAt by returning nonzero; the tests expect Walk
// to stop there and pass back that 7.
class RecordingXML : public PXML {
public:
    int Hook(int root, int node, void*, PList<int>*) override {
        // Encodes the walk's start and the visited node as one number: starting at node 1 and
        // visiting node 4 records 104.
        visits.push_back(root * 100 + node);
        return node == stopAt ? 7 : 0;
    }
    std::vector<int> visits;
    int stopAt = -1;
};

}  // namespace

// Find skips path components it cannot match ("R/X/A" still finds 1), fails on a trailing slash
// and is case-sensitive, while FindPath rejects unknown or empty components, accepts a trailing
// slash and resolves a relative path below the node passed as 'after'.
TEST(PXML, FindEnumeratesSiblingsAndSkipsMissingComponents) {
    PXML doc;
    buildRABA(doc);
    struct Case {
        const char* path;
        int after;
        int found;
    };
    // The second field is the index to continue after: "R/A" after 1 gives the second A at 3, and
    // after 3 there is no further match, so -1.
    const Case cases[] = {
        {"R/A", -1, 1},  {"R/A", 1, 3},  {"R/A", 3, -1}, {"/R/A", -1, 1}, {"/R/A", 1, 3},
        {"R/X/A", -1, 1}, {"R/A/", -1, -1}, {"r/a", -1, -1}, {"", -1, -1},  {"R", -1, 0},
        {"R/A/C", -1, 4}, {"R/B", -1, 2},  {"X", -1, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.found, doc.Find(c.path, c.after, nullptr)) << c.path << " after " << c.after;

    const Case paths[] = {
        {"R/A", -1, 1}, {"/R/A", -1, 1}, {"R/X/A", -1, -1}, {"R/A/", -1, 1},
        {"R//A", -1, -1}, {"A", 0, 1},   {"A/C", 0, 4},     {"r", -1, -1},
    };
    for (const Case& c : paths)
        EXPECT_EQ(c.found, doc.FindPath(c.path, c.after)) << c.path << " from " << c.after;

    // FindNext matches the name anywhere past the given index; starting after 4, past the last A,
    // finds nothing.
    EXPECT_EQ(1, doc.FindNext("A", -1));
    EXPECT_EQ(3, doc.FindNext("A", 1));
    EXPECT_EQ(-1, doc.FindNext("A", 3));
    EXPECT_EQ(-1, doc.FindNext("A", 4));
    // FindNextChild looks only at direct children, so C is found below node 1 but not below the
    // root.
    EXPECT_EQ(4, doc.FindNextChild(1, "C", -1));
    EXPECT_EQ(-1, doc.FindNextChild(0, "C", -1));
    PList<int> children(4);
    doc.GetChildren(0, &children);
    EXPECT_EQ((std::vector<int>{1, 2, 3}), items(children));
    PList<int> roots(4);
    // A -1 parent lists the roots, here only R.
    doc.GetChildren(-1, &roots);
    EXPECT_EQ((std::vector<int>{0}), items(roots));
}

TEST(PXML, BuildPathFromTheTrail) {
    PXML doc;
    buildRABA(doc);
    PList<int> trail(4);
    // The trail receives each index from the root down to the match.
    EXPECT_EQ(1, doc.Find("R/A", -1, &trail));
    EXPECT_EQ((std::vector<int>{0, 1}), items(trail));
    char buffer[16];
    // BuildPath joins the trail's names with '/' and returns 0 once the whole path fits the
    // buffer.
    EXPECT_EQ(0, doc.BuildPath(&trail, buffer, sizeof buffer));
    EXPECT_STREQ("R/A", buffer);
    // A failed build returns -2 and leaves the part that fitted, which here is nothing.
    EXPECT_EQ(-2, doc.BuildPath(&trail, buffer, 3));
    EXPECT_STREQ("", buffer);
    // Four bytes, the length of "R/A" plus its terminator, still return -2 and keep only "R".
    EXPECT_EQ(-2, doc.BuildPath(&trail, buffer, 4));
    EXPECT_STREQ("R", buffer);   // what fitted so far
    PList<int> none(4);
    EXPECT_EQ(0, doc.BuildPath(&none, buffer, sizeof buffer));
    EXPECT_STREQ("", buffer);
}

TEST(PXML, AttributesCaseInsensitiveLastWins) {
    PXML doc;
    buildRABA(doc);
    // SetAttribute returns 0 on success; a null value stores the name with no value, which
    // GetAttribute reports as null.
    EXPECT_EQ(0, doc.SetAttribute(1, "Name", "first"));
    EXPECT_EQ(0, doc.SetAttribute(1, "Other", nullptr));
    EXPECT_STREQ("first", doc.GetAttribute(1, "NAME"));
    EXPECT_EQ(nullptr, doc.GetAttribute(1, "Other"));   // present without value
    EXPECT_EQ(nullptr, doc.GetAttribute(1, "missing"));
    EXPECT_EQ(nullptr, doc.GetAttribute(-1, "Name"));
    EXPECT_EQ(nullptr, doc.GetAttribute(doc.Count(), "Name"));
    // Indexes below 0 or at Count() and beyond are rejected with -1, and reads of them give null.
    EXPECT_EQ(-1, doc.SetAttribute(-1, "Name", "x"));
    EXPECT_EQ(-1, doc.SetAttribute(doc.Count(), "Name", "x"));

    // Two entries of one name: reading and writing pick the later one.
    PXMLAttrList* list = doc.GetNode(2)->attributes;
    // Add stores entries without looking for an existing name, which is how two names differing
    // only in case end up in one list.
    list->Add("key", 3, "early", 5);
    list->Add("KEY", 3, "late", 4);
    EXPECT_STREQ("late", doc.GetAttribute(2, "Key"));
    // Setting the value rewrites the later entry in place: the count stays 2 and the earlier entry
    // keeps "early".
    EXPECT_EQ(0, doc.SetAttribute(2, "key", "changed"));
    EXPECT_EQ(2, list->Count());
    EXPECT_STREQ("early", list->At(0).value);
    EXPECT_STREQ("changed", list->At(1).value);
    // Each entry's pool points back to the list that owns its storage.
    EXPECT_EQ(list, list->At(1).pool);
}

TEST(PXML, AttributePoolBlocks) {
    PXMLAttrList list;
    EXPECT_EQ(0, list.BlockCount());
    std::string long300(300, 'x');
    // The 300-byte value is longer than a 256-byte block.
    list.Set("a", long300.c_str());
    // A block of 256 for the name, one of its own for the value, kept ahead of it.
    EXPECT_EQ(2, list.BlockCount());
    EXPECT_EQ(long300, list.Get("a"));

    PXMLAttrList two;
    std::string v200(200, 'y');
    // A null name with length 0 stores a value only; two 200-byte values with terminators need 402
    // bytes, more than one block.
    two.Add(nullptr, 0, v200.c_str(), 200);
    two.Add(nullptr, 0, v200.c_str(), 200);
    EXPECT_EQ(2, two.BlockCount());
    // The second value does not start right after the first one's 201 bytes, so it lives in
    // another block.
    EXPECT_NE(two.At(0).value + 201, two.At(1).value);

    PXMLAttrList small;
    // Ten entries of 8 bytes use 80 bytes, well inside a single block.
    for (int i = 0; i < 10; ++i)
        small.Add("n", 1, "value", 5);   // 2 + 6 bytes each
    EXPECT_EQ(1, small.BlockCount());
    // The copy gets storage of its own: its values sit at other addresses and its entries' pool is
    // the copy.
    PXMLAttrList copy(small);
    EXPECT_EQ(10, copy.Count());
    EXPECT_STREQ("value", copy.Get("N"));
    EXPECT_NE(small.At(0).value, copy.At(0).value);
    EXPECT_EQ(&copy, copy.At(0).pool);
}

TEST(PXML, SetValueCreatesReplacesAndAppends) {
    PXML doc;
    // Missing intermediate elements are created with empty text, while the leaf gets the value and
    // an attribute list.
    EXPECT_EQ(2, doc.SetValue(-1, "Root/Group/Item", "v1", false));
    ASSERT_EQ(3, doc.Count());
    EXPECT_EQ(-1, doc.GetNode(0)->parent);
    EXPECT_EQ(0, doc.GetNode(1)->parent);
    EXPECT_EQ(1, doc.GetNode(2)->parent);
    EXPECT_STREQ("", doc.GetNode(1)->text);
    EXPECT_STREQ("v1", doc.GetNode(2)->text);
    EXPECT_NE(nullptr, doc.GetNode(2)->attributes);
    // A leading slash names the same path, so the existing leaf is updated and no node is added.
    EXPECT_EQ(2, doc.SetValue(-1, "/Root/Group/Item", "v2", false));
    EXPECT_STREQ("v2", doc.GetNode(2)->text);
    EXPECT_EQ(3, doc.Count());
    // With append true and a trailing slash, a new Item is added under Group as node 3.
    EXPECT_EQ(3, doc.SetValue(-1, "Root/Group/Item/", "v3", true));
    EXPECT_EQ(1, doc.GetNode(3)->parent);
    EXPECT_EQ(4, doc.Count());
    // A null value leaves the new element's text null rather than empty.
    EXPECT_EQ(4, doc.SetValue(1, "Other", nullptr, false));
    EXPECT_EQ(nullptr, doc.GetNode(4)->text);
    EXPECT_EQ(1, doc.SetValue(1, "", "x", false));   // no component: the parent itself
    EXPECT_EQ(-1, doc.SetValue(9, "A", "x", false));
    // Every node's index field equals its position in the table.
    for (int i = 0; i < doc.Count(); ++i)
        EXPECT_EQ(i, doc.GetNode(i)->index);

    doc.GetNode(4)->SetName("Renamed");
    doc.GetNode(4)->SetText("t");
    PXMLAttrList list;
    list.Set("k", "v");
    doc.GetNode(4)->SetAttributes(&list);
    EXPECT_STREQ("v", doc.GetAttribute(4, "k"));
    EXPECT_EQ(4, doc.FindPath("Root/Group/Renamed", -1));
}

TEST(PXML, SettersTakeTheNodesOwnValues) {
    PXML doc;
    // Large enough that a freed copy goes back to the system at once.
    const std::string big(1 << 20, 'b');
    int a = doc.SetValue(-1, "A", big.c_str(), false);
    PXMLNode* node = doc.GetNode(a);
    node->SetText(node->text);
    EXPECT_TRUE(big == doc.GetNode(a)->text);
    EXPECT_EQ(a, doc.SetValue(-1, "A", doc.GetNode(a)->text, false));
    EXPECT_TRUE(big == doc.GetNode(a)->text);
    node->SetName(node->name);
    EXPECT_STREQ("A", doc.GetNode(a)->name);
    doc.SetAttribute(a, "k", big.c_str());
    node->SetAttributes(node->attributes);
    const char* value = doc.GetAttribute(a, "k");
    EXPECT_TRUE(value && big == value);
}

TEST(PXML, SectionAndKeyLookups) {
    PXML doc;
    // The leading blank in " 42" is accepted by the integer readers.
    doc.SetValue(-1, "Settings/Count", " 42", false);
    doc.SetValue(0, "Empty", nullptr, false);
    doc.SetValue(0, "Name", "a long value", false);
    int n = -1;
    int64_t wide = -1;
    EXPECT_EQ(1, doc.GetInt("Count", "Settings", &n));
    EXPECT_EQ(42, n);
    EXPECT_EQ(1, doc.GetInt64("Count", "Settings", &wide));
    EXPECT_EQ(42, wide);
    // A key present with null text still returns 1 and reads as 0.
    EXPECT_EQ(1, doc.GetInt("Empty", "Settings", &n));
    EXPECT_EQ(0, n);
    // A missing section or a missing key returns 0.
    EXPECT_EQ(0, doc.GetInt("Count", "Nothing", &n));
    EXPECT_EQ(0, doc.GetInt("Nothing", "Settings", &n));
    char buffer[7];
    // Filling the buffer with 'z' makes a missing terminator show up in the string comparison.
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(1, doc.GetText("Name", "Settings", buffer, sizeof buffer));
    // Seven bytes hold six characters and the terminator, so "a long value" is cut to "a long".
    EXPECT_STREQ("a long", buffer);
    EXPECT_EQ(1, doc.GetText("Empty", "Settings", buffer, sizeof buffer));
    EXPECT_STREQ("", buffer);
}

TEST(PXML, WalkVisitsDepthFirstAndStops) {
    RecordingXML doc;
    buildRABA(doc);
    PList<int> trail(4);
    // Walk goes depth first in pre-order, so C (4) comes right after its parent A (1) and before B
    // (2).
    EXPECT_EQ(0, doc.Walk(0, nullptr, &trail));
    EXPECT_EQ((std::vector<int>{0, 1, 4, 2, 3}), items(trail));
    EXPECT_EQ((std::vector<int>{0, 1, 4, 2, 3}), doc.visits);
    doc.visits.clear();
    EXPECT_EQ(0, doc.Walk(1, nullptr, nullptr));
    // Starting at node 1 covers only that node's subtree.
    EXPECT_EQ((std::vector<int>{101, 104}), doc.visits);
    doc.visits.clear();
    doc.stopAt = 2;
    // Hook returns 7 at node 2, so node 3 is never visited.
    EXPECT_EQ(7, doc.Walk(0, nullptr, nullptr));
    EXPECT_EQ((std::vector<int>{0, 1, 4, 2}), doc.visits);

    PXML plain;
    buildRABA(plain);
    // The default Hook lets a full walk finish with 0.
    EXPECT_EQ(0, plain.Walk(0, nullptr, nullptr));
}
