// The element chain: ids and the pool, focus, selection, smart-tag marks, the editing operations,
// searches and cursor moves. Every case checks the chain afterwards (links, head and tail, no
// focus left, clones keep ids), also after an operation failed.

#include "htmledit/chain/psDataChunk.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "htmledit/base/psCrc32.h"
#include "tests/htmledit/HtmlDocumentSupport.h"

namespace vorn {
namespace {

using test::Chain;
using test::Describe;
using test::ExpectSound;

// Four threads each build a chain of 2000 characters at the same time, so 8000 ids are drawn at
// once. Equal ids from two threads would collapse in the set below and make it smaller than 8000.
// The second half runs on one thread and compares a clone, which keeps ids, with a copied element,
// which does not.
TEST(psDataChunkTest, IdsGrowAcrossThreadsClonesKeepThemCopiesTakeFreshOnes) {
    // Sized before the threads start, because each thread holds a reference to its own entry.
    // Growing the vector later would leave those references dangling.
    std::vector<std::vector<uint32_t>> perThread(4);
    {
        std::vector<std::thread> threads;
        for (auto& ids : perThread)
            threads.emplace_back([&ids] {
                TpsDataChunk chain;
                for (int i = 0; i < 2000; ++i)
                    chain.Append(NewCharElement('x'));
                // The ids are read while the thread's chain still exists. Each thread writes only
                // its own vector, so this needs no lock.
                ids = test::Ids(chain);
            });
        // Joining comes before the vectors are read, and destroying a thread that is still
        // joinable would end the process.
        for (auto& t : threads)
            t.join();
    }
    std::set<uint32_t> all;
    for (const auto& ids : perThread) {
        // Other threads may take ids in between, so a thread's ids can have gaps, but they must
        // still rise along its chain.
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        all.insert(ids.begin(), ids.end());
    }
    EXPECT_EQ(all.size(), 8000u) << "two editors in one process never share an id";
    EXPECT_EQ(all.count(0), 0u);

    auto chain = Chain("<p>a<b>c</b></p>");
    const auto clone = chain->Clone(false);
    EXPECT_EQ(test::Ids(*clone), test::Ids(*chain));
    // The call itself uses up an id, so the copy made next gets the one after it: if 50 comes back
    // here, the copy has 51. This holds only because the other threads have been joined and
    // nothing else draws ids in between.
    const uint32_t next = NextElementId() + 1;
    TpsElement* fresh = CopyElement(chain->Head(), true);
    EXPECT_EQ(fresh->Id, next);
    EXPECT_EQ(fresh->Tag->GetText(), "<p>");
    EXPECT_NE(fresh->Tag, chain->Head()->Tag) << "a tag element's copy owns a copy of the tag";
    // The copy was never linked into a chain, so no chain's destructor will free it.
    FreeElement(fresh);
    ExpectSound(*chain);
}

TEST(psDataChunkTest, ElementsReturnToThePool) {
    // The test compares with the count at the start and not with zero, so elements that were alive
    // before it do not matter.
    const int64_t before = LiveElementCount();
    {
        auto chain = Chain("<p>abc<b>d</b><img src=x></p>");
        auto clone = chain->Clone(true);
        // Everything between the first and the last element leaves the clone. The block then ends
        // with the elements spread over the chain, the shortened clone and the cut part, and all
        // of them must be given back.
        auto cut = clone->CutRange(clone->Head()->Next, clone->Tail()->Prev);
        EXPECT_GT(LiveElementCount(), before);
    }
    EXPECT_EQ(LiveElementCount(), before);
    // Marker number 0 is refused by an exception. The count is checked once more afterwards, since
    // an element taken before the throw would otherwise stay alive unnoticed.
    EXPECT_THROW(NewMarkerElement(0), EpsAssertionFailure);
    EXPECT_EQ(LiveElementCount(), before);
}

// The expected value is built by hand: four bytes for each character element, lowest byte first,
// in chain order. An id of 0x01020304 adds the bytes 04 03 02 01. Tags add nothing, so moving one
// leaves the value alone, while an inserted character brings its own id and changes it.
TEST(psDataChunkTest, FingerprintIsTheCrcOfCharacterIdsLittleEndian) {
    auto chain = Chain("<p>ab</p>");
    TpsElement* a = chain->Head()->Next;
    std::string bytes;
    for (TpsElement* c : {a, a->Next})
        for (int shift = 0; shift < 32; shift += 8)
            bytes += static_cast<char>(c->Id >> shift & 0xFF);
    EXPECT_EQ(chain->CharacterFingerprint(), Crc32(bytes));
    const uint32_t before = chain->CharacterFingerprint();
    EXPECT_EQ(chain->Clone(false)->CharacterFingerprint(), before);
    chain->MoveAfter(chain->Head(), a); // only a tag moves
    EXPECT_EQ(chain->CharacterFingerprint(), before);
    chain->InsertCharAt('x', a, true);
    EXPECT_NE(chain->CharacterFingerprint(), before);
    ExpectSound(*chain);
}

TEST(psDataChunkTest, FocusNarrowsAndRestores) {
    // The whole chain emptied under focus leaves an empty chain.
    auto chain = Chain("<p>ab</p>");
    // Focusing from head to tail leaves no neighbour on either side, so after the deletion Unfocus
    // has nothing to relink and must come back with null ends.
    ASSERT_TRUE(chain->Focus(chain->Head(), chain->Tail()));
    chain->DeleteRange(chain->Head(), chain->Tail());
    chain->Unfocus();
    EXPECT_TRUE(chain->IsEmpty());
    EXPECT_EQ(chain->Tail(), nullptr);
    ExpectSound(*chain);

    // A middle stretch emptied relinks its neighbours.
    chain = Chain("<p>a</p><p>b</p><p>c</p>");
    // The search starts behind the first start tag, otherwise it would return the first paragraph
    // instead of the second.
    TpsElement* second = chain->FindTag(tcP, tkStart, true, chain->Head()->Next);
    chain->Focus(second, chain->FindMatchingTag(second, nullptr));
    EXPECT_EQ(Describe(*chain), "<p>b</p>");
    // Under focus, Head and Tail are the ends of the focused stretch, so this empties the second
    // paragraph and leaves the other two alone.
    chain->DeleteRange(chain->Head(), chain->Tail());
    chain->Unfocus();
    EXPECT_EQ(Describe(*chain), "<p>a</p><p>c</p>");
    ExpectSound(*chain);

    // Focus does not nest; the guard unfocuses when an operation fails.
    chain = Chain("<p>a</p>");
    try {
        // The guard is declared before the first Focus, so the exception from the second one runs
        // its destructor on the way to the handler. Without it the chain would still be focused
        // when ExpectSound looks at it.
        TpsFocusGuard guard(*chain);
        chain->Focus(chain->Head(), chain->Tail());
        chain->Focus(chain->Head(), chain->Tail());
        FAIL() << "a second focus must fail";
    } catch (const EpsAssertionFailure& e) {
        // The text is compared as well as the type, so that another failed assertion in the block
        // cannot pass for the refused second focus.
        EXPECT_NE(std::string(e.what()).find("TpsDataChunk.Focus: focus already exists."), std::string::npos);
    }
    ExpectSound(*chain);
    // A null end is answered with false, not with an exception.
    EXPECT_FALSE(chain->Focus(nullptr, chain->Tail()));
}

TEST(psDataChunkTest, FocusBlockFindsTheInnermostBlock) {
    // The rows fix where a block begins and ends for the search. Text outside a block focuses the
    // whole chain. Starting on the end tag of the inner paragraph gives the div around it, while
    // starting on the paragraph's text gives the paragraph. The backward search in the last row
    // starts from b, so the inner li is found and not the outer one.
    struct Case {
        const char* Html;
        std::function<TpsElement*(TpsDataChunk&)> At;
        const char* Focused;
    } cases[] = {
        {"x<p>a</p>", [](TpsDataChunk& c) { return c.Head(); }, "x<p>a</p>"},
        {"<div><p>a</p>b</div>", [](TpsDataChunk& c) { return c.FindTag(tcP, tkEnd, true, nullptr); },
         "<div><p>a</p>b</div>"},
        {"<div><p>a</p>b</div>", [](TpsDataChunk& c) { return c.FindTag(tcP, tkStart, true, nullptr)->Next; },
         "<p>a</p>"},
        {"<ul><li>a<ol><li>b</li></ol></li></ul>",
         [](TpsDataChunk& c) { return c.FindKind(ekChar, false, nullptr); }, "<li>b</li>"},
    };
    for (const Case& c : cases) {
        auto chain = Chain(c.Html);
        chain->FocusBlock(c.At(*chain));
        EXPECT_EQ(Describe(*chain), c.Focused) << c.Html;
        chain->Unfocus();
        // After Unfocus the chain must read like a fresh parse of the same html, which shows that
        // the parts outside the focus were put back in place.
        EXPECT_EQ(Describe(*chain), test::Describe(*Chain(c.Html))) << c.Html;
        ExpectSound(*chain);
    }
    // The paragraph has no end tag, so no complete block can be focused. This counts as an error
    // in the document, and the failed call must not leave a half-made focus behind.
    auto open = Chain("<p>a");
    EXPECT_THROW(open->FocusBlock(open->Tail()), EpsHtmlEditException);
    ExpectSound(*open);
    EXPECT_FALSE(open->FocusEnclosingBlock(nullptr));
    EXPECT_THROW(open->FocusMarkedBlock(3), EpsHtmlEditException);
    ExpectSound(*open);
}

TEST(psDataChunkTest, SelectionByIdsNeverTakesTheCursor) {
    auto chain = Chain("<p>a<!--c-->bc</p>");
    TpsElement* a = chain->Head()->Next;
    TpsElement* c = chain->Tail()->Prev;
    // The cursor lies between the two ids but stays unmarked. The result tells whether a flag
    // changed, so the same call repeated below returns false.
    EXPECT_TRUE(chain->SetSelected(true, a->Id, c->Id, false, nullptr, nullptr));
    EXPECT_EQ(Describe(*chain, true), "<p>*a*|*b**c*</p>");
    EXPECT_FALSE(chain->SetSelected(true, a->Id, c->Id, false, nullptr, nullptr));
    // With true as the fourth argument, elements outside the range lose their flag: a and b are
    // cleared and c stays selected.
    EXPECT_TRUE(chain->SetSelected(true, c->Id, c->Id, true, nullptr, nullptr));
    EXPECT_EQ(Describe(*chain, true), "<p>a|b*c*</p>");
    EXPECT_EQ(chain->GetSelectedText(), "c");
    EXPECT_EQ(chain->FirstSelected(true), c);
    chain->SetSelected(false, 0, 0, true, nullptr, nullptr);
    EXPECT_FALSE(chain->HasSelection());
    // With nothing selected, this lookup fails as an assertion, while focusing the block around
    // the selection reports a document error. Callers that catch only one of the two types need to
    // know the difference.
    EXPECT_THROW(chain->LastSelected(true), EpsAssertionFailure);
    EXPECT_THROW(chain->FocusSmallestBlockContainingAllSelectedElements(), EpsHtmlEditException);
    ExpectSound(*chain);

    // The node behind an embedded-node placeholder is told when its flag changes.
    TpsElement* node = NewElement(0);
    // The placeholder is filled in by hand with a null node, which is enough here because the
    // callback only records the element it is given.
    node->Kind = ekNode;
    node->Node = nullptr;
    chain->InsertAt(node, a, true);
    std::vector<TpsElement*> told;
    // The owner pointer is handed through to the callback unchanged, so the address of the list
    // serves as a recognisable value.
    const TpsDataChunk::TSelectNotify notify = [&](void* owner, TpsDataChunk&, TpsElement* e) {
        EXPECT_EQ(owner, &told);
        told.push_back(e);
    };
    chain->SetSelected(true, a->Id, c->Id, false, notify, &told);
    // The second identical call changes no flag and so reports nothing. That leaves two entries
    // for the three calls: one for selecting and one for clearing. The characters in the range are
    // not reported.
    chain->SetSelected(true, a->Id, c->Id, false, notify, &told);
    chain->SetSelected(false, 0, 0, true, notify, &told);
    EXPECT_EQ(told, (std::vector<TpsElement*>{node, node}));
    EXPECT_EQ(Describe(*chain), "<p>a[n]|bc</p>");
    ExpectSound(*chain);
}

TEST(psDataChunkTest, SmartTagRunsEndAtAnotherIdOnly) {
    auto chain = Chain("<p>abcdef</p>");
    // The index counts characters from 0 and skips tags, so 0 is the a behind the start tag.
    auto at = [&](int i) { return chain->CharAtIndex(i, false); };
    // After these four calls the marks read a7 b7 c- d7 e9 f7. The run for 7 goes from a over the
    // unmarked c to d and stops at the 9 on e. The text for 7 does not stop there: it collects
    // every character with that mark, which gives abdf.
    chain->SetSmartTagMarks(at(0), at(1), nullptr, 7, true);
    chain->SetSmartTagMarks(at(3), at(3), nullptr, 7, true);
    chain->SetSmartTagMarks(at(4), at(4), nullptr, 9, true);
    chain->SetSmartTagMarks(at(5), at(5), nullptr, 7, true);
    TpsElement *first, *last;
    ASSERT_TRUE(chain->FindSmartTagRun(7, first, last));
    EXPECT_EQ(first, at(0));
    EXPECT_EQ(last, at(3)) << "plain c does not end the run, the 9 does";
    EXPECT_EQ(chain->GetSmartTagText(7), "abdf");
    // Only marks other than 7 are removed, so e loses its 9 and a search for 9 finds nothing.
    chain->ClearOtherSmartTagMarks(7);
    EXPECT_FALSE(chain->HasSmartTagMarkBetween(at(4), at(4)));
    EXPECT_FALSE(chain->FindSmartTagRun(9, first, last));
    ExpectSound(*chain);
}

// Editing operations on a chain written with markers ({N}) and the cursor (|).
TEST(psDataChunkTest, EditingOperations) {
    const TpsHtmlTagStyleCallbacks cb = test::PlainCallbacks();
    // Several rows turn on crossing tags. When a new pair must end inside an open one, the open
    // one is closed before it and opened again behind it: wrapping b and c in the WrapMarkedRange
    // row splits the i into one part around c and one around d. RemoveInlineTag works the other
    // way, closing the tag before the first marker and opening it again after the second, so only
    // the marked part loses it.
    struct Case {
        const char* Name;
        // Markers are written as comments here, m1 for marker 1 and c for the cursor. Describe
        // prints them as {1} and |, which is why input and expected text look different.
        const char* Html;
        std::function<void(TpsDataChunk&)> Operation;
        const char* Expected;
    } cases[] = {
        {"AppendText folds white space", "", [](TpsDataChunk& c) { c.AppendText("a \r\n\tb  c"); }, "a b c"},
        {"AppendText folds a space across the cursor", "<p>a <!--c-->",
         [](TpsDataChunk& c) { c.AppendText(" b"); }, "<p>a |b"},
        {"InsertTextAtCursor: CR LF is one br, a lone LF a character", "<p><!--c--></p>",
         [&](TpsDataChunk& c) { c.InsertTextAtCursor(cb, "x\r\ny\nz", false); }, "<p>x<br />y\nz|</p>"},
        {"SplitInlineTagsAt", "<p><b><i>x<!--m1-->y</i></b></p>",
         [](TpsDataChunk& c) { c.SplitInlineTagsAtMarker(1); }, "<p><b><i>x</i></b>{1}<b><i>y</i></b></p>"},
        {"WrapMarkedRange splits a crossing pair", "<p>a<!--m1-->b<i>c<!--m2-->d</i></p>",
         [&](TpsDataChunk& c) { c.WrapMarkedRange(cb, 1, "<b>", 2); },
         "<p>a<b>{1}b<i>c</i>{2}</b><i>d</i></p>"},
        {"RemoveInlineTag", "<p><b>a<!--m1-->b<!--m2-->c</b></p>",
         [](TpsDataChunk& c) { c.RemoveInlineTag(1, 2, nullptr, "<b>"); }, "<p><b>a</b>{1}b{2}<b>c</b></p>"},
        {"RemoveInlineTag closes every occurrence around a marker, and no other tag",
         "<p><u>x<b><b>a<!--m1-->b</b>c<!--m2-->d</b></u></p>",
         [](TpsDataChunk& c) { c.RemoveInlineTag(1, 2, nullptr, "<b>"); },
         "<p><u>x<b><b>a</b></b>{1}bc{2}<b>d</b></u></p>"},
        {"ApplyInlineStyle drops a span of the same declaration",
         "<p><!--m1--><span style=\"color:red\">x</span><!--m2--></p>",
         [&](TpsDataChunk& c) {
             // The old span declares just what the new one does, so it is dropped and a single
             // span around both markers remains.
             c.ApplyInlineStyle(cb, 1, nullptr, nullptr, nullptr, "<span style=\"color:red\">", 2);
         },
         "<p><span style=\"color:red\">{1}x{2}</span></p>"},
        {"ApplyInlineStyle keeps what the new style lacks",
         "<p><!--m1--><span style=\"color:red;font-weight:bold\">x</span><!--m2--></p>",
         [&](TpsDataChunk& c) {
             // The color is now given by the new outer span, so the old span keeps only
             // font-weight:bold. Its declarations are written anew, hence the semicolon at the
             // end.
             c.ApplyInlineStyle(cb, 1, nullptr, nullptr, nullptr, "<span style=\"color:red\">", 2);
         },
         "<p><span style=\"color:red\">{1}<span style=\"font-weight:bold;\">x</span>{2}</span></p>"},
        {"DeleteSelection of a whole paragraph moves the cursor on", "<p>a<!--c--></p><p>b</p>",
         [&](TpsDataChunk& c) {
             // The range runs from the start tag to the end tag, so the paragraph itself goes and
             // not just its text. The cursor inside it is not part of the selection and has to
             // find a place in the next paragraph.
             c.SetSelected(true, c.Head()->Id, c.FindTag(tcP, tkEnd, true, nullptr)->Id, false, nullptr,
                           nullptr);
             c.DeleteSelection(cb);
         },
         "<p>|b</p>"},
        {"DeleteSelection of the last paragraph makes a new one", "<p>a<!--c--></p>",
         [&](TpsDataChunk& c) {
             // Ids of 0 set no limit at either end, so the whole chain is selected. Nothing is
             // left to hold the cursor, and a new empty paragraph is made for it.
             c.SetSelected(true, 0, 0, false, nullptr, nullptr);
             c.DeleteSelection(cb);
         },
         "<p>|</p>"},
        {"SplitBlockAroundMarkers at the start leaves no empty block", "<p><!--m1-->ab<!--m2-->cd</p>",
         [](TpsDataChunk& c) { c.SplitBlockAroundMarkers(1, 2, false); }, "ab<p>cd</p>"},
        {"SplitBlockAroundMarkers in the middle", "<p>a<!--m1-->b<!--m2-->c</p>",
         [](TpsDataChunk& c) { c.SplitBlockAroundMarkers(1, 2, false); }, "<p>a</p>b<p>c</p>"},
        {"MergeBlockAtMarkers drops the emptied blocks", "<p>a<!--m2--></p><div><p><!--m1-->b</p></div>",
         [](TpsDataChunk& c) { c.MergeBlockAtMarkers(1, 2); }, "<p>ab</p>"},
        {"Clean-up passes", "<p>  a  <b></b> b</p>",
         [](TpsDataChunk& c) {
             // A single | is used so that every pass runs in every round; || would skip the rest
             // once one had changed something. Rounds repeat because one pass makes work for
             // another: only when the empty b is gone do the blanks on both sides of it meet. A
             // single pass can also leave work of its own kind, as the row with the nested i and u
             // shows.
             for (bool changed = true; changed;)
                 changed = c.TrimLeadingSpaces() | c.CollapseBlanks() |
                           c.RemoveEmptyInlinePairs(nullptr, nullptr) |
                           c.RemoveBlankInlinePairs(nullptr, nullptr) | c.UnwrapImageOnlyInlinePairs();
         },
         "<p>a b</p>"},
        {"Clean-up passes keep a blank on each side of an image",
         "<p> <img src=\"x\"> a <img src=\"y\">  b</p>",
         [](TpsDataChunk& c) {
             // The condition does the work, so the body is empty. The blank before the first image
             // goes because it leads the text, and the two behind the second become one.
             while (c.TrimLeadingSpaces() | c.CollapseBlanks()) {
             }
         },
         "<p><img src=\"x\" /> a <img src=\"y\" /> b</p>"},
        {"CollapseBlanks keeps the blank the cursor follows", "<p>a <!--c--><span> </span> b</p>",
         [](TpsDataChunk& c) { c.CollapseBlanks(); }, "<p>a |<span></span>b</p>"},
        {"Clean-up passes end a run of blanks at a line end, not at an inline tag or a comment",
         "<div>a <br> b <p> c </p> d <!-- note --> <b> e</b></div>",
         [](TpsDataChunk& c) {
             // The three blanks between d and e count as one run, since a comment and an inline
             // tag do not end it, and the last of them, inside the b, is the one that stays. The
             // blanks around br and the paragraph tags stay, because a line ends there.
             while (c.TrimLeadingSpaces() | c.CollapseBlanks()) {
             }
         },
         "<div>a <br> b <p> c </p> d<!-- note --><b> e</b></div>"},
        {"A veto keeps a named anchor", "<p>a<a name=\"top\"></a><i></i></p>",
         [](TpsDataChunk& c) {
             // The callback is asked with the start tag of an empty pair and answers through
             // allow. The named anchor is refused and stays, while the empty i is removed.
             c.RemoveEmptyInlinePairs([](void*, TpsDataChunk&, TpsElement* start, bool& allow,
                                         TpsElement*) { allow = !start->Tag->HasAttribute("name"); },
                                      nullptr);
         },
         "<p>a<a name=\"top\"></a></p>"},
        {"UnwrapImageOnlyInlinePairs keeps links",
         "<p><b> <img src=\"x\"></b><a href=\"y\"><img src=\"z\"></a></p>",
         [](TpsDataChunk& c) { c.UnwrapImageOnlyInlinePairs(); },
         "<p> <img src=\"x\" /><a href=\"y\"><img src=\"z\" /></a></p>"},
        {"UnwrapImageOnlyInlinePairs takes empty pairs too", "<p>a<b></b><i><u></u></i>b</p>",
         [](TpsDataChunk& c) { c.UnwrapImageOnlyInlinePairs(); }, "<p>a<i></i>b</p>"},
        {"MoveBetweenMarkers", "<p>{}<!--m1-->ab<!--m2-->c<!--m3--></p>",
         [](TpsDataChunk& c) { c.MoveBetweenMarkers(1, 2, true, true, false, 3); }, "<p>{}cab</p>"},
        {"DeleteBetweenMarkers", "<p>a<!--m1-->b<i>c</i><!--m2-->d</p>",
         [](TpsDataChunk& c) { c.DeleteBetweenMarkers(1, 2, true); }, "<p>ad</p>"},
        {"DeleteTopLevelChars", "x<p>a</p>y<b>z</b>", [](TpsDataChunk& c) { c.DeleteTopLevelChars(); },
         "<p>a</p><b>z</b>"},
        {"SetTagContentText and DeleteFirstTagPair", "<title>a</title><b>x</b>",
         [](TpsDataChunk& c) {
             // The text goes in as given: the tab stays a tab, whereas AppendText folds white
             // space.
             c.SetTagContentText(tcTitle, "T\tü");
             // The pair is removed together with its content, so the x goes too.
             c.DeleteFirstTagPair(tcB);
         },
         "<title>T\tü</title>"},
        {"MarkImage widens to the link", "<p><a href=\"u\">x<img src=\"i\"></a></p>",
         [](TpsDataChunk& c) { c.MarkImage(c.FindTagOfCode(tcImg, true, nullptr), 4, 5); },
         "<p>{4}<a href=\"u\">x<img src=\"i\" /></a>{5}</p>"},
        {"MoveCursor makes a cursor when there is none", "<p>ab</p>",
         [](TpsDataChunk& c) { c.MoveCursor(c.CharAtIndex(1, false), false); }, "<p>a|b</p>"},
        {"RemoveFillers", "<p>a~</p>",
         [](TpsDataChunk& c) {
             // The element before the end tag is the no-break space. It is marked as a filler by
             // hand, so that RemoveFillers has something to take out and returns true.
             c.Tail()->Prev->Filler = 1;
             EXPECT_TRUE(c.RemoveFillers());
         },
         "<p>a</p>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A tilde in a row's html stands for a no-break space entity.
        const std::string html = ReplaceAll(c.Html, "~", "&nbsp;");
        auto chain = Chain(html);
        c.Operation(*chain);
        EXPECT_EQ(Describe(*chain), c.Expected);
        ExpectSound(*chain);
    }
}

TEST(psDataChunkTest, SplitCopiesCarryNewIds) {
    auto chain = Chain("<p><b><i>x<!--m1-->y</i></b></p>");
    // The ids are collected before the split, so that copies can be told from the tags that were
    // there. The split adds an end tag for i and b before the marker and a start tag for each
    // behind it, which makes four new ids. A copy that kept its id would lower the count.
    const auto before = test::Ids(*chain);
    chain->SplitInlineTagsAtMarker(1);
    std::set<uint32_t> old(before.begin(), before.end());
    int fresh = 0;
    for (uint32_t id : test::Ids(*chain))
        fresh += old.count(id) == 0;
    EXPECT_EQ(fresh, 4);
    ExpectSound(*chain);
}

TEST(psDataChunkTest, FailedOperationsLeaveTheChainWhole) {
    const TpsHtmlTagStyleCallbacks cb = test::PlainCallbacks();
    auto chain = Chain("<p>a</p>");
    // The chain has no selection, no marker 5 and no cursor, so each of these calls lacks what it
    // needs. They must fail before touching anything, which the unchanged text below confirms.
    EXPECT_THROW(chain->DeleteSelection(cb), EpsAssertionFailure);
    EXPECT_THROW(chain->RemoveMarker(5, true), EpsAssertionFailure);
    EXPECT_THROW(chain->DeleteCharBeforeCursor(), EpsAssertionFailure);
    EXPECT_THROW(chain->InsertMarker(0, chain->Head(), true), EpsAssertionFailure);
    EXPECT_THROW(chain->SearchCursor(true), EpsAssertionFailure);
    EXPECT_EQ(Describe(*chain), "<p>a</p>");
    ExpectSound(*chain);
    // A tag of an unknown kind is a document error, not a crash.
    chain->Head()->Tag->SetKind(7);
    // Everything is selected so that the deletion meets the tag with the changed kind.
    chain->SetSelected(true, 0, 0, false, nullptr, nullptr);
    EXPECT_THROW(chain->DeleteSelection(cb), EpsHtmlEditException);
    // Here only the links and the absence of a focus are checked, not the content, because the
    // deletion may have begun before it failed.
    ExpectSound(*chain);
}

TEST(psDataChunkTest, SearchesAndTests) {
    auto chain = Chain("<p><b>x<b>y</b>z</b><br /></p>");
    // The first start tag searching forward and the last end tag searching backward belong to the
    // same outer pair. Matching them has to count the nested pair between them, and a plain search
    // for the next end tag would stop behind y.
    TpsElement* outer = chain->FindTag(tcB, tkStart, true, nullptr);
    TpsElement* outerEnd = chain->FindTag(tcB, tkEnd, false, nullptr);
    EXPECT_EQ(chain->FindMatchingTag(outer, nullptr), outerEnd);
    EXPECT_EQ(chain->FindMatchingTag(outerEnd, nullptr), outer);
    EXPECT_EQ(chain->FindMatchingTag(chain->FindTagOfCode(tcBr, true, nullptr), nullptr), nullptr);
    EXPECT_EQ(chain->FindMatchingTag(outer, outer->Next->Next), nullptr) << "limit before the match";
    EXPECT_EQ(chain->FindBlockStart(chain->Head(), false), chain->Head());
    auto top = Chain("a<p>b</p>");
    EXPECT_EQ(top->FindBlockStart(top->Head(), false), nullptr);
    // The inner pair lies within the outer one and is not counted on its own.
    EXPECT_EQ(chain->CountTagPairs(tcB), 1);

    // The two leading blanks are folded into one on loading, so the characters are blank, a,
    // no-break space, b, and index 2 is the no-break space. It passes both tests that follow, so
    // neither can be used as the opposite of the other. With true, CharAtIndex skips ordinary
    // blanks and index 0 becomes a.
    auto blanks = Chain("  a&nbsp;b");
    TpsElement* nbsp = blanks->CharAtIndex(2, false);
    EXPECT_TRUE(TpsDataChunk::IsNonBlankChar(nbsp));
    EXPECT_TRUE(TpsDataChunk::IsBlankChar(nbsp));
    EXPECT_EQ(blanks->CharAtIndex(0, true)->Char, U'a');
    EXPECT_EQ(blanks->CharAtIndex(0, false)->Char, U' ');
    EXPECT_EQ(blanks->CharAtIndex(9, false), nullptr);

    auto table = Chain("<table><tr><td>a<!--c--></td></tr></table>");
    EXPECT_TRUE(table->FocusCursorTable());
    table->Unfocus();
    // The search goes outward from the cursor past td and tr until it meets a table tag.
    EXPECT_EQ(table->FindEnclosingBlockStartOfCode(table->SearchCursor(true), tcTable, true), table->Head());
    EXPECT_TRUE(table->IsInTextBlock(table->SearchCursor(true)));
    ExpectSound(*table);
}

TEST(psDataChunkTest, CursorMoves) {
    auto chain = Chain("<p>foo, bar <!--c--></p>");
    std::vector<std::string> steps;
    // Going left from the end, the stops are before bar, before the comma and before foo, so the
    // comma with its blank counts as a step of its own. At the start of the text WordLeft returns
    // false.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(chain->WordLeft());
        steps.push_back(Describe(*chain));
    }
    EXPECT_EQ(steps,
              (std::vector<std::string>{"<p>foo, |bar </p>", "<p>foo|, bar </p>", "<p>|foo, bar </p>"}));
    EXPECT_FALSE(chain->WordLeft());
    bool moved = false;
    EXPECT_TRUE(chain->WordRight(moved));
    EXPECT_TRUE(moved);
    // From the start, WordRight stops at the end of foo and not at the beginning of bar.
    EXPECT_EQ(Describe(*chain), "<p>foo|, bar </p>");

    auto link = Chain("<a href=\"u\">x</a> y");
    // The chain has no cursor yet, and the one made here stands before the link, not inside it.
    link->NormalizeCursor();
    EXPECT_EQ(Describe(*link), "|<a href=\"u\">x</a> y");
    auto br = Chain("ab<br />");
    // A final br stays behind the cursor, so typing continues on the line of ab.
    br->PlaceCursorAtEnd();
    EXPECT_EQ(Describe(*br), "ab|<br />");
    auto inLink = Chain("a<a href=\"u\">b<!--c-->c</a>d");
    inLink->CursorRightOutOfLink();
    EXPECT_EQ(Describe(*inLink), "a<a href=\"u\">bc</a>|d");
    // The cursor now stands behind the link. One step left brings it back inside, so that leaving
    // to the left has a link to leave.
    inLink->StepCursorLeft();
    inLink->CursorLeftOutOfLink();
    EXPECT_EQ(Describe(*inLink), "a|<a href=\"u\">bc</a>d");
    ExpectSound(*inLink);
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

// Image alignment against a real style sheet: class float, inline float and the align attribute.
TEST(psDataChunkTest, ImageAlignment) {
    // The sheet is declared before the callbacks and tags because the callbacks hold a reference
    // to it and must not outlive it.
    TpsStyleSheet sheet;
    sheet.AddStyle("r", true, true, "float:right");
    int inlineCount = 0;
    TpsHtmlTagStyleCallbacks callbacks;
    // Each call adds a new style under its own name, inline1, inline2 and so on. SetImageAlignment
    // goes through the same function by way of styleToId, so its ids and those of the tags refer
    // to one sheet.
    callbacks.InlineStyleToId = [&](const std::string& declarations) {
        return sheet.AddStyle("inline" + std::to_string(++inlineCount), false, true, declarations);
    };
    callbacks.StyleNameToId = [&](const std::string& name) { return sheet.IndexOfName(name); };
    callbacks.StyleIdToDeclarations = [&](int id) { return sheet.GetStyle(id)->GetDeclarations(); };
    callbacks.StyleIdToName = [&](int id) { return sheet.GetStyle(id)->Name; };
    const TpsDataChunk::TStyleToId styleToId = [&](TpsHtmlEditBase*, const std::string& declarations) {
        return callbacks.InlineStyleToId(declarations);
    };

    TpsHtmlTag classRight(callbacks, "<img src=\"x\" class=\"r\" align=\"middle\" />");
    EXPECT_EQ(GetImageFloat(&classRight, &sheet), alRight);
    // The class already floats the image right, so left needs an inline style to override it.
    // Going back to right below agrees with the class again, and this time the align attribute is
    // removed.
    SetImageAlignment(&classRight, alLeft, &sheet, styleToId, nullptr);
    EXPECT_EQ(GetImageFloat(&classRight, &sheet), alLeft);
    EXPECT_NE(classRight.GetAttribute("style").find("left"), std::string::npos);
    EXPECT_EQ(classRight.GetAttribute("align"), "middle") << "the align attribute is left alone";
    SetImageAlignment(&classRight, alRight, &sheet, styleToId, nullptr);
    EXPECT_EQ(GetImageFloat(&classRight, &sheet), alRight);
    EXPECT_FALSE(classRight.HasAttribute("align"));

    TpsHtmlTag plain(callbacks, "<img src=\"x\" />");
    // Without a class or style that floats the image, the align attribute is enough and no style
    // is needed.
    SetImageAlignment(&plain, alRight, &sheet, styleToId, nullptr);
    EXPECT_EQ(plain.GetAttribute("align"), "right");
    SetImageAlignment(&plain, alRemove, &sheet, styleToId, nullptr);
    EXPECT_FALSE(plain.HasAttribute("align"));
    EXPECT_THROW(SetImageAlignment(&plain, alLeft, nullptr, styleToId, nullptr), EpsAssertionFailure);
}

} // namespace
} // namespace vorn

namespace vorn {
namespace {

TEST(psDataChunkTest, BlocksAroundASelection) {
    // Markers around the selected part of each block, block by block.
    auto chain = Chain("<p>ab</p><p>cd</p>");
    // Characters 1 and 2 are b and c, so the selection begins in one paragraph and ends in the
    // next.
    chain->SetSelected(true, chain->CharAtIndex(1, false)->Id, chain->CharAtIndex(2, false)->Id, false,
                       nullptr, nullptr);
    // The counter is passed by reference and moves on by two for each block: 10 and 11 go to the
    // first, 12 and 13 to the second, and 14 is the next free number.
    int counter = 10;
    TpsElement* next = chain->MarkSelectionInBlocks(chain->Head(), counter);
    EXPECT_EQ(Describe(*chain), "<p>a{10}b{11}</p><p>cd</p>");
    // The returned element closes the block just handled, so its successor is the start of the
    // next one. Markers are set in pairs inside each block and never span a block boundary.
    next = chain->MarkSelectionInBlocks(next->Next, counter);
    EXPECT_EQ(Describe(*chain), "<p>a{10}b{11}</p><p>{12}c{13}d</p>");
    EXPECT_EQ(counter, 14);
    test::ExpectSound(*chain);

    // A block cut with its content; adjacent list blocks found across blanks.
    chain = Chain("<ul><li>a</li></ul> <ul><li>b</li></ul>");
    // Searching backward from the end finds the start of the second list.
    TpsElement* secondList = chain->FindTag(tcUl, tkStart, false, nullptr);
    EXPECT_EQ(chain->FindAdjacentBlockEndBefore(secondList, tcUl),
              chain->FindTag(tcUl, tkEnd, true, nullptr));
    EXPECT_EQ(chain->FindAdjacentBlockStartAfter(chain->FindTag(tcUl, tkEnd, true, nullptr), tcUl),
              secondList);
    std::unique_ptr<TpsDataChunk> block, content;
    // The tag pair goes to one new chain and what was between the tags to the other. The blank
    // between the lists belongs to neither and stays behind in the original chain.
    chain->CutBlockContent(secondList, block, content);
    EXPECT_EQ(Describe(*block), "<ul></ul>");
    EXPECT_EQ(Describe(*content), "<li>b</li>");
    EXPECT_EQ(Describe(*chain), "<ul><li>a</li></ul> ");
    test::ExpectSound(*chain);
    test::ExpectSound(*block);
}

} // namespace
} // namespace vorn
