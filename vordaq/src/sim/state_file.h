// A simulated board's state kept in a file (VORDAQ_SIM_STATE), so that it
// lasts from one process to the next and is shared by the processes that
// name the same file.
//
// The file is small text: a version line, then one "INDEX.KEY VALUE" line
// per field of each board index that has a state (see formatState). A
// missing or empty file holds fresh boards. Every call takes an exclusive
// flock on the file, reads it, applies the call and, when the board's state
// changed, writes the new contents beside it and renames them into place,
// all under the lock. A lock taken on a file that a rename has replaced
// meanwhile is dropped and taken again on the file now at the path, so
// writers never work from an old version.
//
// A call that waited on the file's own lock would wait on the file that the
// holder's save then renames over: it wakes to a lock on a replaced file and
// tries again, and one woken late on a busy machine could lose every try to
// callers already running. So a call first waits its turn on things that are
// never replaced: the calls of one process on one path take turns on a mutex
// of the process's own, and the processes queue with an exclusive flock on
// PATH.lock, a file beside it that is made once and left there. No caller
// that queues can then replace the file while a call locks it. The file's
// own lock still keeps out a writer that does not queue (another program, an
// older build of the library); where PATH.lock cannot be made, the processes
// go without the queue.
#pragma once

#include "adc.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vordaq::sim {

enum class CalState : std::uint8_t { NotRun = 0, Done = 1, TimedOut = 2 };

// What a simulated board keeps of the calls made on it, apart from its
// counters: PYX_ELM, the phase, the last frequency calibration, the
// configuration block and the calibration in force. Power-up values.
struct BoardState {
    bool enabled = false;
    int phase = 0;
    CalState calState = CalState::NotRun;
    std::uint16_t divisor = 0;
    std::uint32_t calRuns = 0;
    AdcConfig config;
    Calibration calibration;

    bool operator==(const BoardState&) const = default;
};

// The states by board index (0 to 7); an index not there is fresh.
using BoardStates = std::map<int, BoardState>;

inline constexpr std::string_view StateVersionLine = "vordaq-sim-state 1";

std::string formatState(const BoardStates& states);

struct StateParse {
    bool ok = false;
    BoardStates states;
    std::string error; // what is wrong and where, escaped for a message, when !ok
};

// Reads formatState's text; an empty text is no states.
StateParse parseState(std::string_view text);

class StateFile {
public:
    explicit StateFile(std::string path);
    StateFile(const StateFile&) = delete;
    StateFile& operator=(const StateFile&) = delete;

    const std::string& path() const { return path_; }

    // Runs apply() with state set to the state of board index as the file
    // holds it, under the file's lock, and saves the file when apply changed
    // state. When the file cannot be used (no such directory, no access, not
    // a state file), says so once on stderr and runs apply() on state as it
    // is: the board keeps its state in this process only, and the file is
    // left as it is. The caller serialises the calls on one board.
    template <class Apply> std::uint32_t update(int index, BoardState& state, Apply&& apply) {
        Session session(*this);
        session.load(index, state);
        const BoardState before = state;
        const std::uint32_t result = apply();
        if (!(state == before)) {
            session.save(index, state);
        }
        return result;
    }

private:
    // The turn, the queue and the lock, held to the end of the call.
    class Session {
    public:
        explicit Session(const StateFile& file) : file_(file), turn_(*file.turns_) {}
        ~Session();
        Session(const Session&) = delete;
        Session& operator=(const Session&) = delete;

        void load(int index, BoardState& state);
        void save(int index, const BoardState& state);

    private:
        void queue();
        bool lock();

        const StateFile& file_;
        // Held for the whole call, released once the file's lock (fd_) is.
        std::unique_lock<std::mutex> turn_;
        int queueFd_ = -1; // PATH.lock, locked; -1 without the queue
        int fd_ = -1;
        bool usable_ = false;
        bool replaced_ = false; // save renamed a new file over the one fd_ locks
        BoardStates states_;
    };

    const std::string path_;
    // The mutex the process's calls on path_ take turns on: one for every
    // StateFile of this path, so that boards of a board set replaced
    // meanwhile share it with the new ones.
    const std::shared_ptr<std::mutex> turns_;
};

} // namespace vordaq::sim
