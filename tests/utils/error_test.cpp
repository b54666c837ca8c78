/*
 * Tests chains of error records held by ErrorRef handles: makeError starts a chain, pushError adds
 * a link in front, wrapError puts a new link in front of another handle's chain, and
 * prependErrorCopy copies one chain in front of another. The tests check counts, codes by
 * position, the joined text, truncation into buffers, message limits, sharing between copies and
 * release of very long chains.
 */
#include "utils/error.h"

#include <gtest/gtest.h>

#include <string>

using namespace OrvoUtils;

TEST(ErrorChain, EmptyHandle) {
    ErrorRef e;
    EXPECT_FALSE(e.isError());
    EXPECT_EQ(0, errorCount(e));
    EXPECT_EQ(0, errorCodeAt(e, 0));
    // An empty handle reads as no error: count 0, code 0 and the text No error.
    EXPECT_STREQ("No error", errorText(e).c_str());
    char buf[4];
    errorTextToBuffer(e, buf, sizeof buf);
    EXPECT_STREQ("No ", buf);
}

TEST(ErrorChain, TextOfLinks) {
    ErrorRef e;
    makeError(e, "B", -2, "N %d", 1);
    pushError(e, "", -3, "middle");
    pushError(e, "A", -1, "M");
    // Each push goes in front, so index 0 is the last link pushed and index 2 the first, and an
    // index past the end gives 0; a link with an empty name gets no bracketed prefix.
    EXPECT_EQ(3, errorCount(e));
    EXPECT_EQ(-1, errorCodeAt(e, 0));
    EXPECT_EQ(-2, errorCodeAt(e, 2));
    EXPECT_EQ(0, errorCodeAt(e, 3));
    EXPECT_STREQ("[A] M | middle | [B] N 1", errorText(e).c_str());

    char buf[10];
    errorTextToBuffer(e, buf, sizeof buf);
    // The text is cut to size minus one characters, 9 here, plus a terminator.
    EXPECT_STREQ("[A] M | m", buf);
    errorTextToBuffer(e, buf, 0);  // size below 1 writes nothing
    EXPECT_STREQ("[A] M | m", buf);
}

TEST(ErrorChain, MessageLimits) {
    for (size_t n : {size_t(511), size_t(600)}) {
        std::string msg(n, 'm');
        ErrorRef e;
        makeError(e, "F", -1, "%s", msg.c_str());
        // Messages keep at most 511 characters, whether 511 or 600 were formatted.
        EXPECT_EQ(511u, strlen(e.first()->message));
        ErrorRef f;
        makeErrorF(f, "F", -1, "%s", msg.c_str());
        EXPECT_EQ(511u, strlen(f.first()->message));
    }
    ErrorRef percent;
    makeErrorF(percent, "F", -1, "%s", "100%d");
    EXPECT_STREQ("100%d", percent.first()->message) << "no second expansion";
    ErrorRef none;
    // A null format gives an empty message.
    makeError(none, "F", 5, nullptr);
    EXPECT_STREQ("", none.first()->message);
}

TEST(ErrorChain, WrapPrependAndSharing) {
    ErrorRef inner;
    ErrorRef out;
    wrapError(out, inner, "Outer", -1, "only");
    EXPECT_EQ(1, errorCount(out));

    makeError(inner, "Inner", 2, "deep");
    ErrorRef wrapped;
    wrapError(wrapped, inner, "Outer", -1, "up");
    // wrapError takes over inner's chain and leaves inner empty; with an empty inner only the
    // outer link is made.
    EXPECT_FALSE(inner.isError());
    EXPECT_STREQ("[Outer] up | [Inner] deep", errorText(wrapped).c_str());

    ErrorRef copy(wrapped);
    wrapped.release();
    // Copies share one chain, so releasing one handle leaves the other readable.
    EXPECT_STREQ("[Outer] up | [Inner] deep", errorText(copy).c_str());
    const OrvoUtils::ErrorRef& same = copy;
    copy = same;
    EXPECT_EQ(2, errorCount(copy));

    ErrorRef target;
    makeError(target, "T", -9, "tail");
    prependErrorCopy(target, copy);
    EXPECT_STREQ("[Outer] up | [Inner] deep | [T] tail", errorText(target).c_str());
    // The source chain is copied, not moved, so copy keeps its two links, and an empty source adds
    // nothing.
    EXPECT_EQ(2, errorCount(copy));
    prependErrorCopy(target, ErrorRef());
    EXPECT_EQ(3, errorCount(target));

    // makeError into a handle that still holds a chain must not leak it.
    makeError(target, "New", -1, "fresh");
    EXPECT_EQ(1, errorCount(target));
}

TEST(ErrorChain, LongChainReleasesWithoutRecursion) {
    ErrorRef e;
    // A release that recursed once per link would nest 200000 calls deep; this one must finish and
    // leave the handle empty.
    for (int i = 0; i < 200000; ++i)
        pushError(e, "F", -1, nullptr);
    EXPECT_EQ(200000, errorCount(e));
    e.release();
    EXPECT_FALSE(e.isError());
}
