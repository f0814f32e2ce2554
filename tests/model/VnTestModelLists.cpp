// Model lists and handles, the block chain, change marks, AnyBitSet, the
// text helpers and the records the builder makes.
#include "VnModelBuilder.h"
#include "VnLogCapture.h"
#include "system/VnSystem.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

using namespace Vornel;
using namespace VnModelTest;

namespace {

class ModelRecords : public ModelsReleasedTest {};

// Checks that lookups return the stored pointer for a good handle and null for a handle that is
// wrong in just one respect: its kind, its slot, its check number, or -1.
TEST_F(ModelRecords, HandleRefusals)
{
    const ModelBaseHandle a = BuildModelBase(SimpleModelSpec());
    const ModelBaseHandle b = BuildModelBase(SimpleModelSpec());
    // Consecutive base builds differ only in the low bits, so the first two bases sit in slots 0
    // and 1.
    ASSERT_EQ(0x08000000, a);
    ASSERT_EQ(0x08000001, b);
    const ModelInstanceHandle i = BuildModelInstance(a);
    const ModelInstanceHandle j = BuildModelInstance(b);
    ASSERT_EQ(10, HandleKindOf(i));
    ModelInstance *second = Instance(j);
    ASSERT_NE(nullptr, second);
    // Kept so that later instance handles can be made with this check number or one deliberately
    // off from it.
    const int check = HandleCheckOf(j);

    EXPECT_EQ(Base(a), LookupModelBase(a));
    EXPECT_EQ(Instance(i), LookupModelInstance(i));
    // Base slots take bits 0 to 16: bit 16 set is a slot beyond the list.
    EXPECT_EQ(nullptr, LookupModelBase(a | 0x10000));

    // A reserved slot passes both handle tests; a deleting operation clears it.
    g_ModelLists.baseArray[1] = (ModelBaseData *)MODEL_SLOT_RESERVED;
    EXPECT_EQ(MODEL_SLOT_RESERVED, (void *)LookupModelBase(b));
    // j was built from b, so second->base puts b's own data back into slot 1.
    g_ModelLists.baseArray[1] = second->base;
    ModelInstance **slots = g_ModelLists.instanceArray;
    slots[1] = (ModelInstance *)MODEL_SLOT_RESERVED;
    // A reserved instance slot is returned even with check + 5, so its check number is not
    // compared; with a real instance there, check + 1 is refused below.
    EXPECT_EQ(MODEL_SLOT_RESERVED, (void *)LookupModelInstance(MakeModelInstanceHandle(1, check + 5)));
    slots[1] = second;

    // Each entry differs from a valid handle in one way. Only two bases and two instances exist,
    // so slot 2 sits at the used length. check ^ 0x400 flips bit 10 of the check number.
    struct Refusal {
        const char *what;
        int32_t handle;
        bool instance;
    } const refusals[] = {
        {"base with the sound kind", (int32_t)(0x10000000 | 0), false},
        {"base with the instance kind", MakeModelInstanceHandle(0, 0), false},
        {"base slot at the used length", MakeModelBaseHandle(2), false},
        {"no handle", -1, false},
        {"instance with the image kind", MakeModelBaseHandle(1), true},
        {"instance slot at the used length", MakeModelInstanceHandle(2, 0), true},
        {"instance with another check number", MakeModelInstanceHandle(1, check + 1), true},
        {"instance with a check number of another bit width", MakeModelInstanceHandle(1, check ^ 0x400), true},
        {"no instance handle", -1, true},
    };
    for (const Refusal &r : refusals) {
        // Labels any failure with the case's description.
        SCOPED_TRACE(r.what);
        if (r.instance)
            EXPECT_EQ(nullptr, LookupModelInstance(r.handle));
        else
            EXPECT_EQ(nullptr, LookupModelBase(r.handle));
    }

    // A freed slot is null and refused.
    ReleaseModelInstance(i);
    // Release nulls the slot, so even the exact handle that was valid before is now refused.
    EXPECT_EQ(nullptr, LookupModelInstance(i));
    ReleaseModelBase(a);
    EXPECT_EQ(nullptr, LookupModelBase(a));
    // baseLive drops to 1 while baseCount stays 2: freeing a slot does not shorten the used length
    // of the list.
    EXPECT_EQ(1, g_ModelLists.baseLive);
    EXPECT_EQ(2, g_ModelLists.baseCount);
}

TEST_F(ModelRecords, BlockChainRunningTotals)
{
    ModelBlockChain chain = {};
    // Freeing an empty chain returns 0 and leaves newest null.
    EXPECT_EQ(0, FreeModelBlockChain(&chain)); // empty: nothing to do
    EXPECT_EQ(nullptr, chain.newest);

    // The size 0 shows that a zero-byte block still gets its own header and a non-null, aligned
    // data pointer.
    const int32_t sizes[] = {40, 0, 7, 100};
    int32_t total = 0;
    std::vector<void *> data;
    for (int32_t size : sizes) {
        uint8_t *p = (uint8_t *)AllocModelReadBlock(size, &chain);
        ASSERT_NE(nullptr, p);
        total += size;
        // Each block must come back 16-byte aligned and zeroed. FillBytes then dirties it, so
        // memory handed out again unzeroed would fail the zero check.
        EXPECT_EQ(0u, (uintptr_t)p % 16) << size;
        for (int32_t k = 0; k < size; ++k)
            ASSERT_EQ(0, p[k]);
        FillBytes(p, 0xAB, size);
        EXPECT_EQ(p, chain.newest->data);
        // The newest header holds the sum of all sizes so far: 40, 40, 47 and 147.
        EXPECT_EQ(total, chain.newest->runningTotal);
        data.push_back(p);
    }
    // Newest first through the next links, totals falling with the sizes.
    const ModelBlockHeader *block = chain.newest;
    // Walking from the newest block the totals fall back: 147, 47, 40 and 40, and then the next
    // link is null.
    for (int k = 3; k >= 0; --k) {
        ASSERT_NE(nullptr, block);
        EXPECT_EQ(data[(size_t)k], block->data);
        EXPECT_EQ(total, block->runningTotal);
        total -= sizes[k];
        block = block->next;
    }
    EXPECT_EQ(nullptr, block);
    // Freeing a filled chain also returns 0 and resets newest, so the chain can be reused.
    EXPECT_EQ(0, FreeModelBlockChain(&chain));
    EXPECT_EQ(nullptr, chain.newest);
}

TEST_F(ModelRecords, MarksSetAndClearSubtrees)
{
    const ModelInstanceHandle h = BuildModelInstance(BuildModelBase(TreeModelSpec()));
    ModelInstance *instance = Instance(h);
    ASSERT_NE(nullptr, instance);
    InstanceFrameState *states = instance->frameStates;
    const uint8_t *bits = instance->changeBits;
    // Renders the matrix bits of frames 0 to 3 as a string, with frame 0 leftmost.
    auto matrixBits = [&]() {
        std::string s;
        for (int f = 0; f < 4; ++f)
            s += BitIsSet(bits, MatrixBitOfFrame(f)) ? '1' : '0';
        return s;
    };

    // Frame 2 ("right") has frame 3 below it.
    MarkFrameChanged(&states[2].matrixMark);
    // Frame 2's mask covers its child frame 3, so one mark sets both bits.
    EXPECT_EQ("0011", matrixBits());
    // Frame 0's own bit is clear, so its whole tree is marked.
    MarkFrameChanged(&states[0].matrixMark);
    EXPECT_EQ("1111", matrixBits());
    ClearFrameChanged(&states[2].matrixMark);
    // Clearing frame 2 clears bits 2 and 3, even though they were set through frame 0's mark.
    EXPECT_EQ("1100", matrixBits());
    // Own bit already set: nothing else changes, though its mask would set more.
    MarkFrameChanged(&states[0].matrixMark);
    // Marking returns early when the own bit is already set, so frames 2 and 3 stay clear.
    EXPECT_EQ("1100", matrixBits());
    // A mark without a mask array (a leaf) only touches its own bit.
    ASSERT_EQ(nullptr, states[3].matrixMark.info->maskWords);
    MarkFrameChanged(&states[3].matrixMark);
    EXPECT_EQ("1101", matrixBits());
    ClearFrameChanged(&states[3].matrixMark);
    ClearFrameChanged(&states[0].matrixMark);
    EXPECT_EQ("0000", matrixBits());
    EXPECT_FALSE(BitIsSet(bits, 0)); // the root's bit is nobody's frame

    // Colour marks: a frame's subtree takes its meshes along.
    MarkFrameChanged(&states[2].colourMark);
    const uint8_t *colour = instance->colourChangeBits;
    // Each frame's colour bit is followed at +1 by the bit of its mesh, and marking frame 2
    // carries both frames 2 and 3 with their meshes.
    EXPECT_TRUE(BitIsSet(colour, ColourBitOfFrame(instance, 2)));
    EXPECT_TRUE(BitIsSet(colour, ColourBitOfFrame(instance, 2) + 1)); // its mesh
    EXPECT_TRUE(BitIsSet(colour, ColourBitOfFrame(instance, 3)));
    EXPECT_TRUE(BitIsSet(colour, ColourBitOfFrame(instance, 3) + 1));
    EXPECT_FALSE(BitIsSet(colour, ColourBitOfFrame(instance, 0)));
    EXPECT_FALSE(BitIsSet(colour, ColourBitOfFrame(instance, 1)));
    ClearFrameChanged(&states[2].colourMark);
    // AnyBitSet over all bytes * 8 bits confirms that the clear removed every bit the mark set.
    EXPECT_EQ(0, AnyBitSet((const uint32_t *)colour, instance->colourChangeBytes * 8));
}

// Masks spanning words: a subtree whose bits cross into the next word.
TEST_F(ModelRecords, MaskArraysReachIntoLaterWords)
{
    uint32_t words[3] = {0, 0, 0};
    uint32_t masks[2] = {0xC0000000u, 0x00000003u};
    // The own bit 0x40000000 is clear, so marking ORs masks[0] into words[0] and masks[1] into
    // words[1]. words[2] lies past the two masks and is untouched.
    ChangeMarkInfo info = {masks, 2, 0x40000000u};
    ChangeMark mark = {&info, &words[0]};
    MarkFrameChanged(&mark);
    EXPECT_EQ(0xC0000000u, words[0]);
    EXPECT_EQ(3u, words[1]);
    EXPECT_EQ(0u, words[2]);
    // Bit 0x100 lies outside masks[1], so the clear leaves it: only masked bits are cleared.
    words[1] |= 0x100;
    ClearFrameChanged(&mark);
    EXPECT_EQ(0u, words[0]);
    EXPECT_EQ(0x100u, words[1]);
}

// n counts bits, and in a partial last word only its low n % 32 bits are read. With n = 40, word 1
// has bits 0 to 7 live, so 0x100 gives 0 and 0x80 gives 1. With n = 1, only bit 0 of word 0
// counts, so 2 gives 0.
TEST(ModelBits, AnyBitSetCountsOnlyLiveBitsOfThePartialWord)
{
    struct Case {
        uint32_t w0, w1;
        int32_t n;
        int want;
    } const cases[] = {
        {0, 0x100, 40, 0}, {0, 0x80, 40, 1}, {0, 0xFFFFFF00u, 40, 0}, {1, 0x100, 40, 1},
        {0, 0x80000000u, 64, 1}, {0, 0, 64, 0}, {0x80000000u, 0, 32, 1}, {0, 0xFFFFFFFFu, 32, 0},
        {2, 0, 1, 0}, {0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        const uint32_t words[2] = {c.w0, c.w1};
        EXPECT_EQ(c.want, AnyBitSet(words, c.n)) << std::hex << c.w0 << " " << c.w1 << std::dec << " n " << c.n;
    }
}

TEST(ModelText, SafeNodeNameAndIndentTabs)
{
    // Blanks and colons go; double-byte characters stay whole.
    const char *name = "arm L:01 \x83\x5C\x83\x8B";
    // Blanks and colons become underscores. 600 colons come back as 511 underscores, so the result
    // is capped at 511 bytes.
    const std::string safe = MakeSafeNodeName(name);
    EXPECT_EQ("arm_L_01_\x83\x5C\x83\x8B", safe);
    const std::string longName(600, ':');
    const std::string cut = MakeSafeNodeName(longName.c_str());
    EXPECT_EQ(std::string(511, '_'), cut);

    char path[MAX_PATH];
    GetTempPathA(MAX_PATH, path);
    const std::string file = std::string(path) + "vn_model_tabs_" + std::to_string(GetCurrentProcessId()) + ".txt";
    FILE *stream = fopen(file.c_str(), "wb");
    ASSERT_NE(nullptr, stream);
    // Every call returns 0. Counts 0 and -4 write nothing and 2000 is capped at 511, so the file
    // holds 3 + 511 tabs.
    for (int count : {3, 0, -4, 2000})
        EXPECT_EQ(0, WriteIndentTabs(stream, count));
    // A fixed marker ends the file, so the tab run before it can be counted exactly.
    fputs("%s%n", stream);
    fclose(stream);
    const std::string written = VornelTest::ReadFileBytes(file);
    // The temporary file is removed before the comparison, so a failing check leaves nothing
    // behind.
    remove(file.c_str());
    EXPECT_EQ(std::string(3 + 511, '\t') + "%s%n", written);
}

// Sets g_System.CodePage to 932 for each test, and TearDown puts back the saved value so later
// tests see the page they started with.
class ModelTextCopies : public ModelRecords {
protected:
    void SetUp() override
    {
        ModelRecords::SetUp();
        savedCodePage_ = g_System.CodePage;
        g_System.CodePage = 932;
    }
    void TearDown() override
    {
        g_System.CodePage = savedCodePage_;
        ModelRecords::TearDown();
    }
    int32_t savedCodePage_ = 0;
};

// Trail bytes 0x5C are the second half of a character, not a separator.
TEST_F(ModelTextCopies, RoundTripsThroughBlockAndHeap)
{
    const ModelBaseHandle h = BuildModelBase(SimpleModelSpec());
    ModelBaseData *base = Base(h);
    const char *text = "\x95\x5C\x8E\xA6 \x83\x5C\x83\x74\x83\x67 abc";
    const wchar_t *wide = L"表示 ソフト abc";
    const int32_t before = base->blocks.newest->runningTotal;

    wchar_t *w = nullptr;
    ASSERT_EQ(1, CopyToBlockWide(base, text, &w));
    EXPECT_STREQ(wide, w);
    // The wide copy is carved from the base's block chain. The running total grows by (wcslen + 1)
    // * 2 bytes, terminator included.
    EXPECT_EQ(before + (int32_t)(wcslen(wide) + 1) * 2, base->blocks.newest->runningTotal);
    char *n = nullptr;
    // Converting the block copy back yields the original bytes, completing the round trip.
    ASSERT_EQ(1, CopyToBlockNarrow(base, w, &n));
    EXPECT_STREQ(text, n);

    wchar_t *hw = nullptr;
    char *hn = nullptr;
    ASSERT_EQ(1, CopyToHeapWide(text, &hw));
    ASSERT_EQ(1, CopyToHeapNarrow(hw, &hn));
    EXPECT_STREQ(wide, hw);
    EXPECT_STREQ(text, hn);
    // Heap copies belong to the caller and are freed with TrackedFree.
    TrackedFree(hw);
    TrackedFree(hn);
}

TEST_F(ModelTextCopies, LongTextsAreCutAtAWholeCharacter)
{
    // 510 single bytes then double-byte characters: 511 bytes fit, so the
    // character across that limit goes whole.
    std::string narrow(510, 'a');
    for (int i = 0; i < 20; ++i)
        narrow += "\x83\x5C";
    char *n = nullptr;
    wchar_t *w = nullptr;
    // A surrogate pair is one character: four UTF-8 bytes that fit whole or not at all.
    g_System.CodePage = 65001;
    // With 507 units, 507 + 4 bytes fit in 511, so one four-byte character is kept. With 508, 508
    // + 4 = 512 does not fit, so the whole pair is dropped.
    for (int lead : {507, 508}) {
        std::wstring wideIn((size_t)lead, L'a');
        wideIn += L"\xD83D\xDE00\xD83D\xDE00";
        ASSERT_EQ(1, CopyToHeapNarrow(wideIn.c_str(), &n));
        EXPECT_EQ(std::string((size_t)lead, 'a') + (lead == 507 ? "\xF0\x9F\x98\x80" : ""), std::string(n));
        TrackedFree(n);
    }
    g_System.CodePage = 932;

    // 509 single bytes plus one two-byte character make 511. The next character would reach 513,
    // so it is cut.
    std::wstring wideText(509, L'x');
    wideText += L"ソソソ";
    ASSERT_EQ(1, CopyToHeapNarrow(wideText.c_str(), &n));
    EXPECT_EQ(std::string(509, 'x') + "\x83\x5C", std::string(n));
    TrackedFree(n);

    // Narrow to wide: at most 511 units, the pair never split.
    std::string many(700, 'b');
    // 700 single bytes are cut to 511 wide units.
    ASSERT_EQ(1, CopyToHeapWide(many.c_str(), &w));
    EXPECT_EQ(511u, wcslen(w));
    TrackedFree(w);
    // 510 single bytes become 510 units and each two-byte character one unit, so unit 510 is the
    // first whole character.
    ASSERT_EQ(1, CopyToHeapWide(narrow.c_str(), &w));
    EXPECT_EQ(511u, wcslen(w));
    EXPECT_EQ(L'ソ', w[510]);
    TrackedFree(w);
}

// With m filled 1 to 16 row by row, output row r is column r of m: 1, 5, 9, 13 for r = 0. The call
// returns out.
TEST(ModelMatrices, TransposeTakesTheFirstThreeColumnsAsRows)
{
    Matrix4 m;
    for (int i = 0; i < 16; ++i)
        m.m[i] = (float)(i + 1);
    float out[12];
    EXPECT_EQ(out, TransposeMat4To3x4(out, &m));
    const float want[12] = {1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(want[i], out[i]) << i;
}

// The records the later passes read as bytes keep their layouts.
TEST_F(ModelRecords, BuilderLaysOutVerticesAndLinks)
{
    const ModelBaseHandle h = BuildModelBase(TreeModelSpec());
    ModelBaseData *base = Base(h);
    ASSERT_NE(nullptr, base);
    EXPECT_EQ(4, base->frameCount);
    EXPECT_EQ(3, base->meshCount);
    EXPECT_EQ(4, base->triangleListCount);
    // Frames point into the base's one meshes array, so frame 2's meshes start at index 1.
    EXPECT_EQ(&base->meshes[1], base->frames[2].meshes);
    EXPECT_EQ(0, base->frames[1].meshCount);
    const ModelMesh &skinned = base->meshes[2];
    EXPECT_EQ(&base->frames[3], skinned.frame);
    EXPECT_EQ(2, skinned.triangleListCount);
    EXPECT_EQ(28, skinned.vertexStride);
    EXPECT_EQ(36, base->meshes[1].vertexStride);
    EXPECT_EQ(&skinned, skinned.triangleLists[1].mesh);
    EXPECT_EQ(MODEL_VERTEX_WEIGHTS8, skinned.triangleLists[1].vertexKind);
    // Source vertices of the second list are also aligned to 16 bytes before being read as
    // ModelSourceVertex8.
    EXPECT_EQ(0u, (uintptr_t)AlignedSourceVertices(&skinned.triangleLists[1]) % 16);
    const ModelSourceVertex8 *v8 = (const ModelSourceVertex8 *)AlignedSourceVertices(&skinned.triangleLists[1]);
    EXPECT_EQ(0.125f, v8[0].weights[7]);
    EXPECT_EQ(2, v8[0].bones0[2]);
    // Faces name mesh vertices through the list's references.
    EXPECT_EQ(skinned.triangleLists[0].indexCount / 3 + skinned.triangleLists[1].indexCount / 3, skinned.faceCount);
    EXPECT_EQ(1, skinned.faces[skinned.faceCount - 1].triangleList);

    const ModelInstanceHandle i1 = BuildModelInstance(h), i2 = BuildModelInstance(h);
    // refCount is one more than the two instances built from h.
    EXPECT_EQ(3, base->refCount);
    EXPECT_EQ(2, base->instanceCount);
    EXPECT_EQ(Instance(i1), base->firstInstance);
    EXPECT_EQ(Instance(i2), base->lastInstance);
    // Two instances of one base still get different check numbers.
    EXPECT_NE(HandleCheckOf(i1), HandleCheckOf(i2));
    const ModelInstance *a = Instance(i1);
    EXPECT_EQ(&a->frameStates[0], a->frameStates[2].parent);
    EXPECT_EQ(&a->frameStates[1], a->frameStates[0].firstChild);
    EXPECT_EQ(&a->frameStates[2], a->frameStates[1].nextSibling);
    EXPECT_EQ(&a->frameStates[3], a->frameStates[2].firstChild);
    const InstanceMeshState &ms = a->frameStates[3].meshStates[0];
    EXPECT_EQ(&base->meshes[2], ms.mesh);
    // The first two triangle list states belong to the meshes before the skinned one, so its
    // states begin at index 2.
    EXPECT_EQ(&a->triangleListStates[2], ms.triangleListStates);
    EXPECT_EQ(&ms, a->triangleListStates[3].meshState);
    // Releasing the head instance unlinks it: i2 becomes firstInstance with a null prev.
    ReleaseModelInstance(i1);
    EXPECT_EQ(Instance(i2), base->firstInstance);
    EXPECT_EQ(nullptr, Instance(i2)->prev);
}

// Failed allocations of the block chain and the text copies: 0 or null,
// their line in the log, and nothing left allocated.
class ModelAllocFailures : public VornelTest::LogCaptureTest {};

TEST_F(ModelAllocFailures, BlockAndTextCopiesLogTheirLines)
{
    // The tracked block count is saved so the end of the test can show that the failures leaked
    // nothing.
    const int32_t blocks = GetTrackedBlockCount();
    ModelBlockChain chain = {};
    ASSERT_NE(nullptr, AllocModelReadBlock(8, &chain));
    // A countdown of 1 makes the next allocation fail.
    SetAllocFailCountdown(1);
    EXPECT_EQ(nullptr, AllocModelReadBlock(8, &chain));
    // A failed allocation leaves the chain as it was, newest still totalling 8.
    EXPECT_EQ(8, chain.newest->runningTotal); // the chain is as it was
    // A negative size is refused with null without any injected failure.
    EXPECT_EQ(nullptr, AllocModelReadBlock(-1, &chain));

    // A zeroed base borrows the chain so the block copies have somewhere to carve, and it is freed
    // once through base.blocks.
    ModelBaseData base = {};
    base.blocks = chain;
    wchar_t *w = nullptr;
    char *n = nullptr;
    SetAllocFailCountdown(1);
    EXPECT_EQ(0, CopyToBlockWide(&base, "abc", &w));
    SetAllocFailCountdown(1);
    EXPECT_EQ(0, CopyToBlockNarrow(&base, L"abc", &n));
    SetAllocFailCountdown(1);
    EXPECT_EQ(0, CopyToHeapWide("abc", &w));
    SetAllocFailCountdown(1);
    EXPECT_EQ(0, CopyToHeapNarrow(L"abc", &n));
    // A countdown of 0 stops injected failures before the frees.
    SetAllocFailCountdown(0);
    // Each failed copy leaves its out pointer null.
    EXPECT_EQ(nullptr, w);
    EXPECT_EQ(nullptr, n);
    FreeModelBlockChain(&base.blocks);
    EXPECT_EQ(blocks, GetTrackedBlockCount());

    const std::string log = ReadLog();
    const char *block = "メモリアドレス保存データ＋実際のデータを保存するメモリ領域の確保に失敗しました\r\n";
    const size_t first = log.find(block);
    ASSERT_NE(std::string::npos, first) << log;
    // The block line must appear twice, once for the injected failure and once for the negative
    // size.
    EXPECT_NE(std::string::npos, log.find(block, first + 1)) << "the negative size is refused with the same line";
    // Each of the four text-copy lines must appear, each ending in CRLF.
    for (const char *line : {"ワイド文字保存用のメモリ領域の確保に失敗しました(１)",
                             "マルチバイト文字保存用のメモリ領域の確保に失敗しました(１)",
                             "ワイド文字保存用のメモリ領域の確保に失敗しました(２)",
                             "マルチバイト文字保存用のメモリ領域の確保に失敗しました(２)"})
        EXPECT_NE(std::string::npos, log.find(std::string(line) + "\r\n")) << line;
}

} // namespace
