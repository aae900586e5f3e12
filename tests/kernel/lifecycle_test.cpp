// Creation, reset and destruction of the record, the lines it acquires,
// and the checks with which perform begins.
#include <climits>
#include <cstring>
#include <string>

#include "acquire_log.h"
#include "alloc_seam.h"
#include "kernel_support.h"
#include "reference_model.h"

namespace kt {
namespace {

TEST(Counts, AreFixedAndNeedNoRecord) {
    EXPECT_EQ(kiv::num_inputs(), 2);
    EXPECT_EQ(kiv::num_outputs(), 2);
    EXPECT_EQ(kiv::num_params(), 6);
}

// The same record is read through both of its views: the header fields by way of CommonState, the
// rest by way of as_state. Rate and block length stand in each view and have to agree.
TEST(Create, FillsTheHeaderAndStartsReady) {
    Kernel k(48000.0f, 128);
    ASSERT_NE(k.k, nullptr);
    const CommonState* h = k.k;
    EXPECT_EQ(h->samplerate, 48000.0f);
    EXPECT_EQ(h->vectorsize, 128);
    EXPECT_EQ(h->numins, 2);
    EXPECT_EQ(h->numouts, 2);
    ASSERT_NE(h->innames, nullptr);
    ASSERT_NE(h->outnames, nullptr);
    EXPECT_STREQ(h->innames[0], "in1");
    EXPECT_STREQ(h->innames[1], "in2");
    EXPECT_STREQ(h->outnames[0], "out1");
    EXPECT_STREQ(h->outnames[1], "out2");
    EXPECT_EQ(h->numparams, 6);
    EXPECT_NE(h->params, nullptr);

    const State* s = k.s();
    EXPECT_EQ(s->samplerate, 48000.0f);
    EXPECT_EQ(s->vectorsize, 128);
    EXPECT_EQ(s->error_code, 0);
    EXPECT_EQ(s->m_phase, 0.0f);
    EXPECT_EQ(s->m_history_1, 0.0f);
    EXPECT_EQ(s->m_history_2, 0.0f);
    EXPECT_EQ(s->m_history_3, 0.0f);
    EXPECT_EQ(bits(s->inv_samplerate), bits(1.0f / 48000.0f));
    // get() starts from -12345, so a getparameter that stored nothing would fail here instead of
    // passing for 0. Comparing bits also rules out a negative zero.
    for (long i = 0; i < param_count; ++i) EXPECT_EQ(bits(k.get(i)), bits(0.0f)) << i;
}

// Max delay and size of every line, as the reference model has them and
// for the three lines as long as a second as written here, and a fresh
// line: memory of that many zero cells, both heads at 0.
TEST(Create, SizesEachLineForTheSampleRate) {
    // Expected shape of the three lines whose max delay is the sample rate itself: the rate cut to
    // an integer, and the smallest power of two, at least 2, that holds it.
    struct Row {
        float rate;
        int32_t rate_maxdelay;
        int32_t rate_size;
    };
    // The rates sit on the edges of that rule: 1.5 is cut to 1 and still gets 2 cells, 3 goes up
    // to 4, 65536 is already a power of two and stays, and 65537 doubles to 131072.
    const Row rows[] = {{44100.0f, 44100, 65536}, {48000.0f, 48000, 65536}, {96000.0f, 96000, 131072},
                        {22050.0f, 22050, 32768}, {1.5f, 1, 2},            {0.0f, 0, 2},
                        {2.0f, 2, 2},             {3.0f, 3, 4},            {65536.0f, 65536, 65536},
                        {65537.0f, 65537, 131072}};
    for (const Row& r : rows) {
        Kernel k(r.rate);
        ASSERT_NE(k.k, nullptr) << r.rate;
        const model::Reverb m(r.rate);
        for (Line rate_line : {role::predelay, role::a_modulated, role::b_modulated}) {
            EXPECT_EQ(k.line(rate_line).maxdelay, r.rate_maxdelay) << r.rate << " " << role_name(rate_line);
            EXPECT_EQ(k.line(rate_line).size, r.rate_size) << r.rate << " " << role_name(rate_line);
        }
        for (const LineSpec& l : kiv_lines) {
            const Delay& d = k.s()->*l.member;
            const model::Line& expected = m.line[l.line];
            EXPECT_EQ(d.maxdelay, expected.maxdelay) << r.rate << " " << l.name;
            ASSERT_EQ(d.size, expected.size) << r.rate << " " << l.name;
            // The model uses wrap as an index mask, which works only while the size is a power of
            // two; 65536 cells give 65535.
            EXPECT_EQ(d.wrap, d.size - 1) << r.rate << " " << l.name;
            EXPECT_EQ(d.reader, 0) << r.rate << " " << l.name;
            EXPECT_EQ(d.writer, 0) << r.rate << " " << l.name;
            ASSERT_NE(d.memory, nullptr) << r.rate << " " << l.name;
            ASSERT_NE(d.dataRef, nullptr) << r.rate << " " << l.name;
            for (int32_t i = 0; i < d.size; ++i) ASSERT_EQ(d.memory[i], 0.0f) << l.name << " cell " << i;
        }
    }
}

// m_delay_4 first, m_delay_18 last; later resets only clear: no line is
// looked up again.
TEST(Create, AcquiresTheLinesInTableOrderUnderTheirNames) {
    // The log is global and also counts lines acquired for kernels made earlier, so it is cleared
    // right before the one creation that is to be observed.
    acquired_count = 0;
    Kernel k(44100.0f);
    ASSERT_EQ(acquired_count, 15);
    // The names run on from 4 without a gap: entry 0 is m_delay_4 and entry 14 is m_delay_18.
    for (int i = 0; i < 15; ++i) EXPECT_EQ(acquired[i].name, "m_delay_" + std::to_string(i + 4)) << i;

    acquired_count = 0;
    kiv::reset(k.k);
    EXPECT_EQ(acquired_count, 0);
}

// A reset after sound, parameters and a failed perform: everything back to
// the start, on the same memory.
TEST(Reset, ReturnsTheRecordToItsStart) {
    Kernel k(44100.0f, 64);
    k.set(bandwidth, 0.9f);
    k.set(damp, 0.5f);
    k.set(decay, 0.8f);
    k.set(diff, 0.5f);
    k.set(predelay, 100.0f);
    k.set(wet, 0.5f);
    // The signal has to be long enough for sound to reach m_history_2. By the reference model that
    // takes the predelay of 100 samples plus a line of 4217, so nothing arrives before sample 4317
    // and a short signal would leave the check below at 0.
    Signal sig(9000);
    Noise(5).fill(sig.in1, 1.0f);
    Noise(6).fill(sig.in2, 1.0f);
    run(k.k, sig, 100);
    State* s = k.s();
    ASSERT_NE(s->m_history_2, 0.0f);
    float* before[15];
    int32_t sizes[15];
    // Memory pointers and sizes are noted before the reset, so the loop at the end can tell lines
    // cleared in place from lines given new memory.
    for (int i = 0; i < 15; ++i) before[i] = (s->*kiv_lines[i].member).memory, sizes[i] = (s->*kiv_lines[i].member).size;
    float* ins[] = {sig.in1.data(), nullptr};
    float* outs[] = {sig.out1.data(), sig.out2.data()};
    // The failed call leaves two traces for reset to remove: the status 101 and a block length of
    // 7, which must be 64 again afterwards.
    ASSERT_EQ(kiv::perform(k.k, ins, 2, outs, 2, 7), 101);
    // Without this wrong value the field would already hold 1 / 44100, and the check after the
    // reset would pass even if reset never wrote it.
    s->inv_samplerate = 3.0f;

    kiv::reset(k.k);
    EXPECT_EQ(s->error_code, 0);
    EXPECT_EQ(s->vectorsize, 64);
    EXPECT_EQ(s->samplerate, 44100.0f);
    EXPECT_EQ(bits(s->inv_samplerate), bits(1.0f / 44100.0f));
    EXPECT_EQ(bits(s->m_phase), bits(0.0f));
    EXPECT_EQ(bits(s->m_history_1), bits(0.0f));
    EXPECT_EQ(bits(s->m_history_2), bits(0.0f));
    EXPECT_EQ(bits(s->m_history_3), bits(0.0f));
    for (long i = 0; i < param_count; ++i) EXPECT_EQ(bits(k.get(i)), bits(0.0f)) << i;
    for (int i = 0; i < 15; ++i) {
        const LineSpec& lr = kiv_lines[i];
        const Delay& d = s->*lr.member;
        EXPECT_EQ(d.memory, before[i]) << lr.name;
        EXPECT_EQ(d.size, sizes[i]) << lr.name;
        EXPECT_EQ(d.wrap, d.size - 1) << lr.name;
        EXPECT_EQ(d.reader, 0) << lr.name;
        EXPECT_EQ(d.writer, 0) << lr.name;
        for (int32_t c = 0; c < d.size; ++c) ASSERT_EQ(bits(d.memory[c]), bits(0.0f)) << lr.name << " " << c;
    }
    EXPECT_EQ(perform_span(k.k, sig, 0, 64), 0);
}

// A header whose rate was changed after creation: reset takes the rate
// from the header, but the lines keep the sizes of their first reset.
TEST(Reset, KeepsTheSizesOfTheFirstReset) {
    Kernel k(44100.0f);
    k.k->samplerate = 96000.0f;
    kiv::reset(k.k);
    EXPECT_EQ(k.s()->samplerate, 96000.0f);
    EXPECT_EQ(bits(k.s()->inv_samplerate), bits(1.0f / 96000.0f));
    // Sizing the line again for 96000 would give 131072 cells and a max delay of 96000; 65536 and
    // 44100 are the values that belong to the first rate.
    EXPECT_EQ(k.line(role::predelay).size, 65536);
    EXPECT_EQ(k.line(role::predelay).maxdelay, 44100);
}

// All memory is taken by create: neither perform nor a later reset
// allocates anything.
TEST(Reset, AndPerformAllocateNothing) {
    Kernel k(44100.0f);
    Signal sig(4096);
    Noise(17).fill(sig.in1, 1.0f);
    Noise(18).fill(sig.in2, 1.0f);
    long seen;
    {
        alloc_seam::Guard guard;
        // No run gets as far as allocation number LONG_MAX, so nothing is made to fail and the
        // seam serves only as a counter.
        alloc_seam::fail_nth(LONG_MAX);
        for (long i = 0; i < param_count; ++i) kiv::setparameter(k.k, i, 0.6f, nullptr);
        for (size_t at = 0; at < sig.size(); at += 64) perform_span(k.k, sig, at, 64);
        kiv::reset(k.k);
        for (size_t at = 0; at < sig.size(); at += 512) perform_span(k.k, sig, at, 512);
        // The count is taken while the guard is still in scope and compared after it, which keeps
        // the assertion's own work out of the measured part.
        seen = alloc_seam::seen();
    }
    EXPECT_EQ(seen, 0);
}

// ---- perform's entry checks -----------------------------------------------

TEST(PerformEntry, MissingVectorFailsAndStaysFailedUntilReset) {
    // The values 0 and 1 take away an input, 2 and 3 an output. Each round makes its own kernel,
    // because the failure status would otherwise carry over into the next one.
    for (int missing = 0; missing < 4; ++missing) {
        Kernel k(44100.0f);
        k.set(wet, 0.5f);
        Signal sig(64);
        // Silence would leave zeros in the outputs at wet 0, so a value that no limited output can
        // reach, 7, marks samples that were not written.
        std::vector<float> sentinel(64, 7.0f);
        sig.out1 = sentinel;
        sig.out2 = sentinel;
        float* ins[] = {sig.in1.data(), sig.in2.data()};
        float* outs[] = {sig.out1.data(), sig.out2.data()};
        (missing < 2 ? ins[missing] : outs[missing - 2]) = nullptr;

        EXPECT_EQ(kiv::perform(k.k, ins, 2, outs, 2, 64), 101) << missing;
        EXPECT_EQ(k.s()->error_code, 101);
        EXPECT_EQ(k.s()->vectorsize, 64);
        EXPECT_EQ(sig.out1, sentinel) << missing;
        EXPECT_EQ(sig.out2, sentinel) << missing;

        // Four good vectors change nothing while the status stands; the
        // block length is taken all the same.
        k.s()->inv_samplerate = 5.0f;
        EXPECT_EQ(perform_span(k.k, sig, 0, 32), 101);
        EXPECT_EQ(perform_span(k.k, sig, 0, 0), 101);
        EXPECT_EQ(k.s()->vectorsize, 0);
        EXPECT_EQ(sig.out1, sentinel);
        EXPECT_EQ(sig.out2, sentinel);
        // A block that got past the checks would have moved the phase, replaced the 5 by 1 / 44100
        // and advanced this read head; together the three show that no part of the block ran.
        EXPECT_EQ(k.s()->m_phase, 0.0f);
        EXPECT_EQ(k.s()->inv_samplerate, 5.0f);
        EXPECT_EQ(k.line(role::a_allpass_2).reader, 0);

        kiv::reset(k.k);
        // reset has set wet to 0, which would make the expected offset 0 as well, so it is set
        // again before the block.
        k.set(wet, 0.5f);
        EXPECT_EQ(perform_span(k.k, sig, 0, 64), 0);
        // With silent input and cleared lines only the mix offset is left: wet 0.5 gives (0.5 - 0)
        // * 0.70707, about 0.3535.
        EXPECT_EQ(sig.out1[0], (0.5f - 0.0f) * 0.70707f);
    }
}

// The counts passed in are not consulted.
TEST(PerformEntry, IgnoresTheVectorCounts) {
    Kernel k(44100.0f);
    Signal sig(16);
    sig.in1.assign(16, 0.25f);
    float* ins[] = {sig.in1.data(), sig.in2.data()};
    float* outs[] = {sig.out1.data(), sig.out2.data()};
    EXPECT_EQ(kiv::perform(k.k, ins, 0, outs, -3, 16), 0);
    // A new kernel has wet 0, so the offset is 0 and the input passes through unchanged. The last
    // of the 16 samples shows that the whole block was processed despite counts of 0 and -3.
    EXPECT_EQ(sig.out1[15], 0.25f);
}

// n = 0: the block setup runs (1 / rate again), and nothing else changes.
TEST(PerformEntry, EmptyBlockTouchesNothing) {
    Kernel k(44100.0f, 64);
    k.set(bandwidth, 0.9f);
    k.set(decay, 0.7f);
    k.set(damp, 0.3f);
    k.set(wet, 0.5f);
    Signal sig(3000);
    Noise(21).fill(sig.in1, 1.0f);
    // 3000 samples in blocks of 64 end with a short block of 56, so the heads, the phase and the
    // stored block length all differ from their starting values before the empty call.
    run(k.k, sig);
    State* s = k.s();
    const State copy = *s;
    std::vector<std::vector<float>> cells;
    for (const LineSpec& lr : kiv_lines) {
        const Delay& d = s->*lr.member;
        // The cells are copied out one by one: the line keeps the same memory, so comparing
        // pointers later would not reveal a changed sample.
        cells.emplace_back(d.memory, d.memory + d.size);
    }
    s->inv_samplerate = 9.0f;
    // The signal has four samples although the block has none, because data() of an empty vector
    // may be null and a null vector ends in status 101.
    Signal empty(4);
    empty.out1.assign(4, 3.0f);
    empty.out2.assign(4, 3.0f);

    EXPECT_EQ(perform_span(k.k, empty, 0, 0), 0);
    EXPECT_EQ(s->vectorsize, 0);
    EXPECT_EQ(bits(s->inv_samplerate), bits(1.0f / 44100.0f));
    EXPECT_EQ(bits(s->m_phase), bits(copy.m_phase));
    EXPECT_EQ(bits(s->m_history_1), bits(copy.m_history_1));
    EXPECT_EQ(bits(s->m_history_2), bits(copy.m_history_2));
    EXPECT_EQ(bits(s->m_history_3), bits(copy.m_history_3));
    for (size_t i = 0; i < 15; ++i) {
        const LineSpec& lr = kiv_lines[i];
        const Delay& d = s->*lr.member;
        EXPECT_EQ(d.reader, (copy.*lr.member).reader) << lr.name;
        EXPECT_EQ(d.writer, (copy.*lr.member).writer) << lr.name;
        EXPECT_EQ(std::memcmp(d.memory, cells[i].data(), cells[i].size() * sizeof(float)), 0) << lr.name;
    }
    EXPECT_EQ(empty.out1, std::vector<float>(4, 3.0f));
    EXPECT_EQ(empty.out2, std::vector<float>(4, 3.0f));
}

// ---- destroy ----------------------------------------------------------------

// Each line hands its write head back to its data object as the cursor and
// then releases the object, in reverse member order, m_delay_13 first; a
// line without a data object hands back nothing.
TEST(Destroy, SavesEachWriteHeadThenReleasesInReverseMemberOrder) {
    // The order is part of what is checked, so the list is written out by hand and not derived
    // from the line table, which follows the order of acquisition.
    Delay State::*const reverse_members[15] = {
        &State::m_delay_13, &State::m_delay_16, &State::m_delay_15, &State::m_delay_17, &State::m_delay_4,
        &State::m_delay_18, &State::m_delay_14, &State::m_delay_5,  &State::m_delay_11, &State::m_delay_9,
        &State::m_delay_10, &State::m_delay_8,  &State::m_delay_6,  &State::m_delay_7,  &State::m_delay_12};
    // The first round has all data objects; the second makes the one of the predelay line fail, so
    // that its pair of calls has to be absent.
    for (bool without_predelay : {false, true}) {
        CommonState* raw;
        if (without_predelay) {
            acquired_count = 0;
            {
                alloc_seam::Guard guard;
                alloc_seam::fail_nth(LONG_MAX);
                // A trial run without a failure fills the log with how many allocations came
                // before each line. The next allocation after that count is the one to fail in the
                // real run.
                kiv::destroy(kiv::create(44100.0f, 64));
            }
            // Indexing the log by role needs the Line values to number the lines in the order in
            // which they are acquired.
            const long nth = acquired[role::predelay].allocations_before + 1;  // its data object
            // Whatever the failing create writes to stderr is caught and dropped.
            testing::internal::CaptureStderr();
            {
                alloc_seam::Guard guard;
                alloc_seam::fail_nth(nth);
                raw = kiv::create(44100.0f, 64);
            }
            testing::internal::GetCapturedStderr();
            ASSERT_NE(raw, nullptr);
            ASSERT_EQ(velquist_tilde::line_of(velquist_tilde::as_state(raw), role::predelay).dataRef, nullptr);
        } else {
            raw = kiv::create(44100.0f, 64);
        }
        Signal sig(1000);
        Noise(2).fill(sig.in1, 0.5f);
        run(raw, sig);

        State* s = velquist_tilde::as_state(raw);
        // The expected calls are collected before destroy, since the lines can't be read once the
        // record is gone. Two entries for each of 15 lines make 30.
        Handed expected[30];
        int count = 0;
        for (Delay State::*member : reverse_members) {
            const Delay& d = s->*member;
            if (!d.dataRef) continue;
            // The write head stays on the last sample written, index 999 of 1000. It wraps with
            // the line: 128 cells give 103, 512 give 487, and 65536 leave 999.
            EXPECT_EQ(d.writer, 999 % d.size) << count;
            expected[count++] = {false, d.dataRef, d.writer};
            expected[count++] = {true, d.dataRef, 0};
        }
        // The line without a data object lacks both its cursor and its release, which leaves 28
        // entries.
        EXPECT_EQ(count, without_predelay ? 28 : 30);
        handed_count = 0;
        kiv::destroy(raw);
        ASSERT_EQ(handed_count, count);
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(handed[i].release, expected[i].release) << i;
            EXPECT_EQ(handed[i].object, expected[i].object) << i;
            EXPECT_EQ(handed[i].position, expected[i].position) << i;
        }
    }
}

}  // namespace
}  // namespace kt
