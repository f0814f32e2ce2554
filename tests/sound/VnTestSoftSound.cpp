// Soft sounds: the table, sample stores, players on a fake ring with their
// queue, end mark and run-out flag, and the bulk deletes.
#include "VnSoundTestKit.h"

using namespace Vornel;
using namespace VnSoundTest;

namespace {

class SoftSound : public FakeRingTest {};

} // namespace

TEST_F(SoftSound, TableLimitSlotsAndBulkDeletes)
{
    HOLD_THE_SOUND_THREAD();
    HandleId player = AddSoftSoundData(1, 2, 16, 44100, 0);
    ASSERT_NE(player, -1);
    EXPECT_EQ(HandleKindOf(player), HANDLEKIND_SOFTSOUND);
    EXPECT_EQ((uint32_t)player & 0x78000000u, 0x68000000u);
    for (int i = 1; i < SOFTSOUND_TABLE_SIZE; i++)
        ASSERT_NE(AddSoftSoundData(0, 1, 8, 8000, 4), -1) << i;
    EXPECT_EQ(AddSoftSoundData(0, 1, 8, 8000, 4), -1);
    EXPECT_NE(ReadLog().find("ソフトサウンドの数が許容量を越えました\r\n"), std::string::npos);
    // A freed slot is taken again once the top has been reached.
    SoftSoundRecord *r5 = g_Sound.softSounds[5];
    ASSERT_EQ(RemoveSoftSoundStore(MakeHandleId(HANDLEKIND_SOFTSOUND, r5->check, 5)), 0);
    HandleId again = AddSoftSoundData(0, 1, 8, 8000, 4);
    EXPECT_EQ(HandleSlotOf(again), 5);
    // The bulk deletes take one kind each.
    EXPECT_EQ(DeleteAllSoftSoundData(), 0);
    EXPECT_EQ(g_Sound.softCount, 1);
    EXPECT_EQ(g_Sound.softHighWater, 1);
    EXPECT_NE(LookUpSoftSound(player), nullptr);
    EXPECT_EQ(DeleteAllSoftPlayers(), 0);
    EXPECT_EQ(g_Sound.softCount, 0);
    EXPECT_EQ(g_Sound.softHighWater, 0);
    EXPECT_EQ(DeleteSoftPlayerHandle(player), -1);
}

TEST_F(SoftSound, KindsFormatsAndRefusals)
{
    HOLD_THE_SOUND_THREAD();
    HandleId store = AddSoftSoundData(0, 2, 16, 22050, 1000);
    HandleId player = AddSoftSoundData(1, 1, 16, 22050, 0);
    ASSERT_NE(store, -1);
    ASSERT_NE(player, -1);
    EXPECT_NE(HandleCheckOf(store), HandleCheckOf(player)) << "the shared check counter moved on";
    SoftSoundRecord *s = LookUpSoftSound(store);
    EXPECT_EQ(s->kind, 0);
    EXPECT_EQ(s->sampleCount, 1000);
    EXPECT_EQ(s->format.nBlockAlign, 4);
    EXPECT_EQ(s->format.nAvgBytesPerSec, 88200u);
    // The player's ring is a second; its lead about 47 ms in whole blocks.
    SoftSoundRecord *p = LookUpSoftSound(player);
    EXPECT_EQ(p->kind, 1);
    EXPECT_EQ(p->ringBytes, 44100u);
    EXPECT_EQ(p->lead, 2068u);
    EXPECT_EQ(p->endMark, -1);
    EXPECT_EQ(p->active, 0);
    ASSERT_NE(FindFakeRing(&p->ring), nullptr);
    EXPECT_EQ(FindFakeRing(&p->ring)->memory.size(), 44100u);

    // A kind mismatch deletes nothing.
    EXPECT_EQ(RemoveSoftSoundStore(player), -1);
    EXPECT_EQ(DeleteSoftPlayerHandle(store), -1);
    EXPECT_EQ(g_Sound.softCount, 2);
    // Formats that would divide by zero, and a store past memory's reach.
    struct Bad {
        int channels, bits, rate, count;
    } bad[] = {{0, 16, 22050, 10}, {2, 4, 22050, 10}, {1, 16, 0, 10}, {-1, 16, 8000, 10}};
    for (const Bad &b : bad)
        EXPECT_EQ(AddSoftSoundData(0, b.channels, b.bits, b.rate, b.count), -1) << b.channels << " " << b.bits;
    EXPECT_EQ(AddSoftSoundData(0, 8, 64, 48000, 0x7FFFFFFF), -1);
    EXPECT_NE(ReadLog().find("ソフトハンドルの波形を格納するメモリ領域の確保に失敗しました in AddSoftSoundData"),
              std::string::npos);
    TheFakeRings().failCreate = 1;
    EXPECT_EQ(AddSoftSoundData(1, 1, 16, 22050, 0), -1);
    EXPECT_NE(ReadLog().find("ソフトサウンドプレイヤー用サウンドバッファの作成に失敗しました"), std::string::npos);
    EXPECT_EQ(g_Sound.softCount, 2);
    EXPECT_EQ(RemoveSoftSoundStore(store), 0);
    EXPECT_EQ(RemoveSoftSoundStore(store), -1);
}

TEST_F(SoftSound, PlayerRefillQueuedSamplesThenSilenceEndMarkAndRunOut)
{
    HOLD_THE_SOUND_THREAD();
    struct Case {
        int bits;
        uint8_t silence;
    } cases[] = {{16, 0}, {8, 127}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        HandleId h = AddSoftSoundData(1, 1, c.bits, 22050, 0);
        ASSERT_NE(h, -1);
        SoftSoundRecord *p = LookUpSoftSound(h);
        FakeRing *ring = FindFakeRing(&p->ring);
        const uint32_t align = (uint32_t)c.bits / 8, lead = p->lead;
        Bytes queued = Ramp(3000 * align);
        ASSERT_EQ(TestQueueSoftSamples(h, queued.data(), 3000), 0);
        // Inactive players are left alone by the thread's pass.
        EXPECT_EQ(RefillAllSoftPlayers(), 0);
        EXPECT_EQ(p->writePosition, 0u);
        ASSERT_EQ(TestSetSoftPlayerActive(h, 1), 0);
        ring->playing = true; // nothing in the engine plays a player's ring

        // First pass: from one lead behind to one lead ahead of the cursor.
        EXPECT_EQ(RefillAllSoftPlayers(), 0);
        uint32_t first = 2 * lead / align * align;
        EXPECT_EQ(p->writePosition, first);
        EXPECT_EQ(p->queuedSamples, (int)(3000 - first / align));
        EXPECT_EQ(p->endMark, -1);
        // Passes as the cursor moves: the queue runs dry, silence follows
        // and the end mark notes where.
        int passes = 0;
        while (p->endMark == -1 && passes++ < 100) {
            AdvanceFakeRing(ring, lead);
            ASSERT_EQ(RefillSoftPlayer(p), 0);
        }
        EXPECT_EQ(p->queuedSamples, 0);
        EXPECT_EQ(p->endMark, (int32_t)(3000 * align));
        EXPECT_EQ(p->runOut, 0);
        EXPECT_EQ(ring->memory[3000 * align], c.silence);
        // The cursor passes the mark: run out.
        while (!p->runOut && passes++ < 200) {
            AdvanceFakeRing(ring, lead);
            ASSERT_EQ(RefillSoftPlayer(p), 0);
        }
        EXPECT_EQ(p->runOut, 1);
        Bytes &played = ring->played;
        ASSERT_GT(played.size(), queued.size());
        EXPECT_EQ(Slice(played, 0, queued.size()), queued);
        EXPECT_TRUE(AllBytesAre(played, queued.size(), c.silence));
        // New samples clear the run-out and the mark.
        ASSERT_EQ(TestQueueSoftSamples(h, queued.data(), 10), 0);
        AdvanceFakeRing(ring, lead);
        ASSERT_EQ(RefillSoftPlayer(p), 0);
        EXPECT_EQ(p->runOut, 0);
        EXPECT_EQ(p->queuedSamples, 0);
        EXPECT_EQ(p->endMark, -1);
        AdvanceFakeRing(ring, lead);
        ASSERT_EQ(RefillSoftPlayer(p), 0);
        EXPECT_NE(p->endMark, -1) << "the next pass marks where they ran out";
        EXPECT_EQ(DeleteSoftPlayerHandle(h), 0);
    }
}
