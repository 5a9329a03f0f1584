// vordaq test run in-process against the scripted test double: what reaches
// the board, in order, for a plan that passes, one that fails on one
// channel, a function step, a before command, a board that fails and a
// signal mid-run, and the reports each leaves.
#include "board_text.h"
#include "c2_transfers.h"
#include "cli.h"
#include "run_client.h"
#include "vordaq_double.h"

#include <vordaq/vordaq.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using vdouble::Fn;
using Bytes = std::vector<std::uint8_t>;

using clitest::Outcome;
using clitest::run;

// Builds the 32 bytes of one snapshot: 16 channels of two bytes, low byte first. The default
// channel of -1 matches no index, so all channels then carry the same count. With (0x8000, 5,
// 0x8100), bytes 10 and 11 become 00 and 81 and the other channels stay at 0x8000.
Bytes adReply(std::uint16_t all, int channel = -1, std::uint16_t other = 0) {
    Bytes bytes;
    for (int c = 0; c < 16; ++c) {
        const std::uint16_t count = c == channel ? other : all;
        bytes.push_back(static_cast<std::uint8_t>(count & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(count >> 8));
    }
    return bytes;
}

// Sixteen bytes, all zero but the first, which is the one the function step's status checks depend
// on here.
Bytes statusReply(std::uint8_t pyxElm) {
    Bytes bytes(16, 0);
    bytes[0] = pyxElm;
    return bytes;
}

// A file that cannot be opened gives an empty string, so a report that was not written shows up as
// a failed search or as a JSON parse error in the caller.
std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The search goes on one character after each match, so overlapping matches would count too. The
// pieces searched for here cannot overlap themselves. Those ending in a newline match only at the
// end of a line, which keeps the summary line out of the count.
std::size_t occurrences(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + 1)) {
        ++n;
    }
    return n;
}

// The calls that reach a board, without the queries of what it is.
std::vector<vdouble::Call> boardCalls() {
    // The order of the calls is kept, so tests can index into the result to check what was sent
    // first.
    std::vector<vdouble::Call> out;
    for (const auto& c : vdouble::calls()) {
        if (c.fn != Fn::QueryDeviceInfo && c.fn != Fn::GetDevices) {
            out.push_back(c);
        }
    }
    return out;
}

// A plan of one step, 4 snapshots, that checks every channel is at 0 V with
// no noise at all; more keys of the step go in after its name.
std::string groundPlan(const std::string& stepKeys = "") {
    // stepKeys has to come before [step.limits]: in TOML a key after that header would belong to
    // the limits table. Each key passed in must bring its own newline.
    return "title = \"Bench\"\ncalibration = \":NONE:\"\ncount = 4\n\n[[step]]\n"
           "name = \"ground\"\n" +
           stepKeys +
           "[step.limits]\n"
           "mean_v = [-0.001, 0.001]\n"
           "pp_lsb = [0, 0]\n";
}

// Gives each test a freshly reset double with one board and a temporary directory of its own. A
// test scripts the replies first, then calls run(), then looks at the recorded calls, the output
// and the report files.
class PlanCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // The reset comes before the device is set up; tests that reset the double again midway
        // have to set the device again too.
        vdouble::reset();
        vdouble::setMask(1);
        vdouble::setDevice(0, {0, 0x8040, "Test board"});
        vdouble::setDevice(DeviceIndexOnly, {0, 0x8040, "Test board"});
        // A writable array, because mkdtemp replaces the X characters in place with the name it
        // chose.
        char name[] = "/tmp/vordaq-plan-test-XXXXXX";
        dir_ = mkdtemp(name);
    }
    void TearDown() override {
        // Puts the default action back, so that a SIGINT handler set during a run does not outlast
        // the test.
        std::signal(SIGINT, SIG_DFL);
        std::filesystem::remove_all(dir_);
    }
    // The temporary stream is closed at the end of its statement, so the text is in the file
    // before the path is handed to run().
    std::string file(const std::string& name, const std::string& text) const {
        const std::string path = dir_ / name;
        std::ofstream(path) << text;
        return path;
    }
    std::string path(const std::string& name) const { return dir_ / name; }
    // Queues n equal successful replies, one for each read. n has to match the count of the plan's
    // step, which is 4 in groundPlan.
    static void snapshots(int n, const Bytes& reply) {
        for (int i = 0; i < n; ++i) {
            vdouble::script(Fn::GenericVendorRead, {0, reply});
        }
    }

    std::filesystem::path dir_;
};

TEST_F(PlanCommand, APassingPlanLoadsTheBlockAndTheCalibrationThenTakesItsSnapshots) {
    const std::string plan = file("plan.toml", groundPlan());
    // A count of 0x8000 reads as 0 V, and four equal snapshots have a peak-to-peak of 0, so both
    // limits of the plan hold on all channels.
    snapshots(4, adReply(0x8000));
    const Outcome o = run({"test", plan, "--label", "SN-7"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("label: SN-7\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("step 1 of 1: ground (4 snapshots)\n"), std::string::npos) << o.out;
    // 16 channels with two limits each, mean_v and pp_lsb, make 32 lines.
    EXPECT_EQ(occurrences(o.out, "PASS\n"), 32u);
    EXPECT_TRUE(o.out.ends_with("\n32 limits checked, 0 failed\n")) << o.out;

    const auto calls = boardCalls();
    // One configuration block, one calibration and four snapshots. This is an ASSERT because the
    // lines below index into the calls.
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0].fn, Fn::ADC_SetConfig);
    EXPECT_EQ(calls[0].data, Bytes(board::ToolConfigBlock.begin(), board::ToolConfigBlock.end()));
    EXPECT_EQ(calls[1].fn, Fn::ADC_SetCal);
    EXPECT_EQ(calls[1].text, ":NONE:");
    for (std::size_t i = 2; i < 6; ++i) {
        EXPECT_EQ(calls[i].fn, Fn::GenericVendorRead);
        EXPECT_EQ(calls[i].length, c2::R_AD.length);
    }
}

TEST_F(PlanCommand, OneChannelOutsideItsLimitFailsTheRunWithThree) {
    const std::string plan = file("plan.toml", groundPlan());
    // 0x8100 is 256 counts above 0x8000 and reads as 0.0390625 V, or about 0.00015 V a count, so
    // the limit of 0.001 V is passed after some 7 counts. The four snapshots are equal, so pp_lsb
    // still holds on channel 5 and one check fails, not two.
    snapshots(4, adReply(0x8000, 5, 0x8100)); // channel 5 at 0.039 V
    const std::string junit = path("run.xml");
    const std::string report = path("run.json");
    const Outcome o = run({"test", plan, "--junit", junit, "--report", report});
    EXPECT_EQ(o.status, vcli::ExitLimitNotMet) << o.err;
    EXPECT_EQ(occurrences(o.out, "FAIL\n"), 1u) << o.out;
    // The table rounds to six decimals, while the JUnit message below gives the same mean in full
    // as 0.0390625.
    EXPECT_NE(
        o.out.find("  channel 5   mean_v                0.039062 V     [-0.001, 0.001]  FAIL\n"),
        std::string::npos)
        << o.out;
    EXPECT_TRUE(o.out.ends_with("\n32 limits checked, 1 failed\n")) << o.out;

    const std::string xml = slurp(junit);
    EXPECT_EQ(occurrences(xml, "<failure"), 1u);
    EXPECT_NE(xml.find("name=\"ground / channel 5\">\n      <failure type=\"limit\" "
                       "message=\"mean_v = 0.0390625 V, outside [-0.001, 0.001]\">"),
              std::string::npos)
        << xml;
    const auto json = nlohmann::json::parse(slurp(report));
    EXPECT_EQ(json["passed"], false);
    // A failed limit does not make a run incomplete: all its steps were done, so complete stays
    // true while passed is false.
    EXPECT_EQ(json["complete"], true);
    EXPECT_EQ(json["limits_failed"], 1);
    EXPECT_EQ(json["steps"][0]["channels"][5]["passed"], false);
    EXPECT_EQ(json["steps"][0]["channels"][4]["passed"], true);
}

TEST_F(PlanCommand, TheFunctionStepSwitchesOnCalibratesSwitchesOffAndReadsTheStatusBetween) {
    const std::string plan = file("plan.toml", "title = \"F\"\n[[step]]\nname = \"function\"\n"
                                               "pyx_elm = true\ndivisor = [299, 301]\n");
    // cal is the reply to the calibration read and onStatus the first byte of the status read
    // after switching on; status is the exit status expected from the run.
    struct Case {
        Bytes cal;
        std::uint8_t onStatus;
        int status;
        const char* failed; // the check that fails, if any
    };
    // The divisor is in the last two bytes, high byte first, unlike the counts of a snapshot: 01
    // 2C is 300, inside [299, 301], and 02 FF is 767, outside it. The second byte set to 1 marks
    // the timeout.
    const Case cases[] = {
        {{0, 0, 0x01, 0x2C}, 1, 0, nullptr},     // divisor 300
        {{0, 0, 0x02, 0xFF}, 1, 3, "divisor"},   // the "bug" divisor
        {{0, 1, 0x01, 0x2C}, 1, 3, "timed_out"}, // the calibration timed out
        {{0, 0, 0x01, 0x2C}, 0, 3, "status_on"}, // the status does not show on
    };
    for (const Case& c : cases) {
        // Clears the calls of the row before, so that the count of six below is for this run
        // alone.
        vdouble::reset();
        vdouble::setDevice(DeviceIndexOnly, {0, 0x8040, "Test board"});
        // Replies are handed out in the order they are scripted, so these three must follow the
        // order of the reads: status while on, calibration result, status after switching off.
        vdouble::script(Fn::GenericVendorRead, {0, statusReply(c.onStatus)});
        vdouble::script(Fn::GenericVendorRead, {0, c.cal});
        vdouble::script(Fn::GenericVendorRead, {0, statusReply(0)});
        const Outcome o = run({"test", plan});
        EXPECT_EQ(o.status, c.status) << o.out << o.err;
        if (c.failed != nullptr) {
            EXPECT_NE(o.out.find(std::string("  ") + c.failed), std::string::npos);
            // Together with the search above, this shows that the named check is listed and that
            // exactly one check failed.
            EXPECT_EQ(occurrences(o.out, "FAIL\n"), 1u) << o.out;
        }
        const auto calls = boardCalls();
        // This plan names no calibration, so no ADC_SetCal comes between the configuration block
        // and the first write.
        ASSERT_EQ(calls.size(), 6u);
        EXPECT_EQ(calls[0].fn, Fn::ADC_SetConfig);
        const auto isWrite = [](const vdouble::Call& call, const c2::Transfer& t) {
            return call.fn == Fn::GenericVendorWrite && call.request == c2::RequestC2 &&
                   call.wIndex == t.index && call.length == t.length;
        };
        const auto isRead = [](const vdouble::Call& call, const c2::Transfer& t) {
            return call.fn == Fn::GenericVendorRead && call.request == c2::RequestC2 &&
                   call.wIndex == t.index && call.length == t.length;
        };
        // The same sequence is expected in all four rows. A check that fails must not cut it
        // short, or the W_OFF write would be left out.
        EXPECT_TRUE(isWrite(calls[1], c2::W_ON));
        EXPECT_TRUE(isRead(calls[2], c2::R_STATUS));
        EXPECT_TRUE(isRead(calls[3], c2::R_CAL));
        EXPECT_TRUE(isWrite(calls[4], c2::W_OFF));
        EXPECT_TRUE(isRead(calls[5], c2::R_STATUS));
    }
}

TEST_F(PlanCommand, ABeforeCommandWritesToStderrAndOneThatFailsEndsTheRun) {
    const std::string marker = path("ran");
    const std::string plan =
        file("plan.toml", groundPlan("before = \"echo fixture out; echo fixture err >&2; touch '" +
                                     marker + "'\"\n"));
    snapshots(4, adReply(0x8000));
    const Outcome o = run({"test", plan});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_TRUE(std::filesystem::exists(marker));
    EXPECT_NE(o.err.find("fixture out\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("fixture err\n"), std::string::npos) << o.err;
    // What the command prints on its own stdout must land on the run's stderr, so that stdout
    // holds nothing but the results.
    EXPECT_EQ(o.out.find("fixture"), std::string::npos) << o.out;

    const std::string failing = file("failing.toml", groundPlan("before = \"exit 4\"\n"));
    const std::string report = path("run.json");
    // Drops the calls of the first run; its four snapshots would otherwise trip the loop below
    // that expects none.
    vdouble::reset();
    vdouble::setDevice(DeviceIndexOnly, {0, 0x8040, "Test board"});
    const Outcome f = run({"test", failing, "--report", report});
    // The command's status 4 is quoted in the message, but the run itself ends with 1, the status
    // for an error.
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.err.find("vordaq test: step 'ground': the before command exited with status 4"),
              std::string::npos)
        << f.err;
    EXPECT_NE(f.out.find("run incomplete: ended by an error (the before command exited with "
                         "status 4) in the step 'ground'; 0 of 1 step done\n"),
              std::string::npos)
        << f.out;
    for (const auto& call : boardCalls()) {
        EXPECT_NE(call.fn, Fn::GenericVendorRead); // no snapshot after it
    }
    EXPECT_EQ(nlohmann::json::parse(slurp(report))["complete"], false);
}

TEST_F(PlanCommand, ABoardThatFailsEndsTheRunWithOneAndReportsWhatWasDone) {
    const std::string plan = file("plan.toml", groundPlan() + "\n[[step]]\nname = \"again\"\n"
                                                              "[step.limits]\nmean_v = [-1, 1]\n");
    // Four replies complete the first step. The second then gets one good snapshot and a
    // disconnect, so it breaks off partway through.
    snapshots(4, adReply(0x8000));
    vdouble::script(Fn::GenericVendorRead, {0, adReply(0x8000)});
    vdouble::script(Fn::GenericVendorRead, {VORDAQ_ERR_DISCONNECTED});
    const std::string junit = path("run.xml");
    const Outcome o = run({"test", plan, "--junit", junit});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("VORDAQ_ERR_DISCONNECTED"), std::string::npos) << o.err;
    EXPECT_NE(o.out.find("step 1 of 2: ground"), std::string::npos);
    // A step that was cut short gets no heading or results on stdout; it is named only in the line
    // about the incomplete run.
    EXPECT_EQ(o.out.find("step 2 of 2"), std::string::npos);
    EXPECT_NE(o.out.find("run incomplete: ended by an error (the snapshots failed) in the step "
                         "'again'; 1 of 2 steps done\n"),
              std::string::npos)
        << o.out;
    const std::string xml = slurp(junit);
    // In the JUnit report the step that broke off is an error, not a failure, which is the mark
    // for a limit that was not met.
    EXPECT_NE(xml.find("errors=\"1\""), std::string::npos);
    EXPECT_NE(xml.find("name=\"again\">\n      <error type=\"incomplete\""), std::string::npos)
        << xml;
}

TEST_F(PlanCommand, ASignalMidRunWritesTheReportsOfTheStepsDoneMarkedIncomplete) {
    const std::string plan = file("plan.toml", groundPlan() + "\n[[step]]\nname = \"second\"\n"
                                                              "[step.limits]\nmean_v = [-1, 1]\n");
    snapshots(4, adReply(0x8000));
    // The callback raises the signal while the double serves the second step's first snapshot, so
    // it arrives at a fixed point and the test does not depend on timing.
    vdouble::script(Fn::GenericVendorRead,
                    {0, adReply(0x8000), std::nullopt, [] { std::raise(SIGINT); }});
    const std::string junit = path("run.xml");
    const std::string report = path("run.json");
    const Outcome o = run({"test", plan, "--junit", junit, "--report", report});
    // 128 plus the number of SIGINT, 2, as a shell reports a process ended by that signal.
    EXPECT_EQ(o.status, 130);
    EXPECT_EQ(vcli::EndingSignal(), SIGINT);
    EXPECT_NE(o.out.find("run incomplete: stopped by SIGINT in the step 'second'; 1 of 2 steps "
                         "done\n32 limits checked, 0 failed\n"),
              std::string::npos)
        << o.out;
    const std::string xml = slurp(junit);
    EXPECT_NE(xml.find("<error type=\"incomplete\" message=\"run incomplete: stopped by SIGINT"),
              std::string::npos)
        << xml;
    const auto json = nlohmann::json::parse(slurp(report));
    EXPECT_EQ(json["complete"], false);
    // No limit failed in the step that was done, yet an incomplete run must not be reported as
    // passed.
    EXPECT_EQ(json["passed"], false);
    // The interrupted step is left out, although one of its snapshots had been taken.
    EXPECT_EQ(json["steps"].size(), 1u);
}

TEST_F(PlanCommand, ACalibrationFileIsFoundBesideThePlan) {
    const std::string plan = file("plan.toml", "title = \"C\"\ncalibration = \"board.cal\"\n"
                                               "[[step]]\nname = \"f\"\npyx_elm = true\n");
    // The scripted failure ends the run at the calibration, so the step needs no replies of its
    // own.
    vdouble::script(Fn::ADC_SetCal, {VORDAQ_ERR_CAL_NOT_FOUND});
    const Outcome o = run({"test", plan});
    EXPECT_EQ(o.status, 1);
    const auto cals = vdouble::calls(Fn::ADC_SetCal);
    ASSERT_EQ(cals.size(), 1u);
    // The relative name in the plan is resolved against the plan's own directory, not the working
    // directory, and reaches the library as a full path.
    EXPECT_EQ(cals[0].text, (dir_ / "board.cal").string());
    EXPECT_NE(o.err.find("VORDAQ_ERR_CAL_NOT_FOUND"), std::string::npos) << o.err;
}

TEST_F(PlanCommand, APlanThatIsNotValidIsAUsageErrorBeforeAnyBoardIsAsked) {
    const std::string plan = file("plan.toml", "title = \"x\"\n[[step]]\nname = \"a\"\n"
                                               "[step.limits]\nmean = [0, 1]\n");
    const Outcome o = run({"test", plan, "--junit", path("never.xml")});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "vordaq test: " + plan +
                         ":5:1: unknown statistic 'mean' (the statistics are count, mean_count, "
                         "mean_v, min_v, max_v, pp_v, noise_v, noise_lsb, pp_lsb, effective_bits, "
                         "noise_free_bits)\n");
    EXPECT_EQ(o.out, "");
    // The unfiltered calls are checked here, not boardCalls(), so even a query for devices would
    // fail the test.
    EXPECT_TRUE(vdouble::calls().empty());
    EXPECT_FALSE(std::filesystem::exists(path("never.xml")));

    // A plan that cannot be read is a usage error as well and ends with the same status 2.
    const Outcome missing = run({"test", path("missing.toml")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("cannot read the plan"), std::string::npos);
}

TEST_F(PlanCommand, AReportThatCannotBeOpenedFailsBeforeTheBoardIsTouched) {
    const std::string plan = file("plan.toml", groundPlan());
    // The directory does not exist, so opening the report fails. Finding this out first means that
    // no measurements are taken whose report could not be written.
    const Outcome o = run({"test", plan, "--report", path("no/such/dir/run.json")});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(
        o.err.find("cannot open '" + path("no/such/dir/run.json") + "': No such file or directory"),
        std::string::npos)
        << o.err;
    EXPECT_TRUE(boardCalls().empty());
}

TEST_F(PlanCommand, PromptsAreShownAndYesGoesOnWithoutWaiting) {
    const std::string plan =
        file("plan.toml", groundPlan("prompt = \"Connect \\u001b[31m ground.\"\n"));
    snapshots(4, adReply(0x8000));
    const Outcome o = run({"test", plan, "--yes"});
    EXPECT_EQ(o.status, 0) << o.err;
    // The escape character must come out as the four printable characters \x1b, so a plan cannot
    // send control sequences to the terminal. The whole of stderr is compared, so nothing else may
    // be written there.
    EXPECT_EQ(o.err, "vordaq test: step 'ground': Connect \\x1b[31m ground.\n");
}

} // namespace
