#include "Options.h"

#include "Program.h"

#include <StandRegisters.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace StandSim {

namespace {

const char* const Usage = R"(usage: mirvane-stand-sim [options]
  --baud B              line speed the replies are timed by (9600)
  --address A           slave address (1)
  --turnaround MS       controller's time between request and reply (1.0)
  --pieces              deliver replies in pieces of random sizes, as a USB adapter does
  --seed S              seed of the test values, pieces and faults (1)
  --axles N             axles of every finished test, 1..9 (3)
  --test-time SEC       how long a test runs after the start command (4)
  --tests K             exit after K finished tests have been read (0: never)
  --fault-rate P        share of replies the line spoils (0), each in one of the --fault-kinds
  --fault-kinds LIST    what the line does to them, of corrupt (a bit flipped), cut (bytes
                        lost), split (in pieces), count (a read answered with another number
                        of registers, a write's count changed) and address (from another slave
                        address); the last two keep the CRC right (all five)
  --fault-once R[,R..]  the first reply to a request from each register R is spoiled too
  --echo                the line echoes every request back to the station before the reply,
                        as a 2-wire RS-485 adapter may
  --noise-before N      N stray bytes on the line before every reply (0)
  --twice               every reply is sent twice, both copies in one piece (never split)
  --silent-after S --silent-for T     no replies from S to S+T seconds
  --silent-every E      the silent period comes again every E seconds (from S, or E)
  --unplug-after S --unplug-for T     the pty goes away from S to S+T seconds
  --unplug-every E      the unplug comes again every E seconds (from S, or E)
  --clean-after S --clean-for T --clean-every E
                        no random faults (--fault-rate) from S to S+T seconds, again every E
  --remote-start SEC    the remote sends the start code 3 SEC seconds after the stand became
                        ready (idle, or its test served), and again every SEC while it stays so
  --first-order N       order number of the first test (20260001)
  --measure-unit U      unit word of the header (0: kilograms)
  --braking B           brake forces for a verdict: drawn (by the seed, either way; the
                        default), pass (even, strong, parking brake on every axle), fail (as
                        pass, but the first axle's right side at half its left), alternate
                        (odd tests pass, even ones fail)
  --link PATH           symbolic link to the station's pty (kept across an unplug)
  --remote-link PATH    symbolic link to the remote's pty
  --dump K              print the header and axle words of test K and exit
  --report-rate         print "rate N" every second: the replies put on the line in it
)";

// An option's value as the command line gave it, read as the option needs it; a value that
// will not do ends the program, naming the option.
struct Value {
    const char* option;
    const char* text;

    double number() const {
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(text, &end);
        if (errno || end == text || *end || !std::isfinite(v))
            fail("%s needs a number, not '%s'", option, text);
        return v;
    }

    long integer(long lo, long hi) const {
        char* end = nullptr;
        errno = 0;
        const long v = std::strtol(text, &end, 0);
        if (errno || end == text || *end || v < lo || v > hi)
            fail("%s needs a whole number from %ld to %ld, not '%s'", option, lo, hi, text);
        return v;
    }
};

std::vector<LineFault> faultKinds(const char* text) {
    const auto kinds = parseFaultKinds(text);
    if (!kinds || kinds->empty())
        fail("--fault-kinds needs a list of corrupt, cut, split, count and address, not '%s'", text);
    return *kinds;
}

// "R[,R..]": registers 0..65535.
void addRegisters(const char* text, std::set<int>& registers) {
    for (const char* p = text; *p;) {
        char* end = nullptr;
        errno = 0;
        const long r = std::strtol(p, &end, 0);
        if (errno || end == p || r < 0 || r > 65535 || (*end && *end != ','))
            fail("--fault-once needs registers 0..65535 separated by commas, not '%s'", text);
        registers.insert(int(r));
        p = *end ? end + 1 : end;
    }
}

// A repeating fault starts at its first period unless told otherwise; a period as long as
// its repetition would never end, which is a mistake in the command line.
void repeating(FaultPeriod& p, const char* name) {
    if (p.every < 0)
        fail("%s-every needs a positive number of seconds", name);
    if (p.every == 0)
        return;
    if (p.after < 0)
        p.after = p.every;
    if (p.length <= 0 || p.length >= p.every)
        fail("%s-for needs a length above 0 and below %s-every", name, name);
}

struct Flag {
    const char* name;
    bool Options::*field;
};

const Flag Flags[] = {
    {"--pieces", &Options::pieces},
    {"--report-rate", &Options::reportRate},
    {"--echo", &Options::echo},
    {"--twice", &Options::twice},
};

struct ValueOption {
    const char* name;
    void (*set)(Options& o, const Value& v);
};

const ValueOption ValueOptions[] = {
    {"--baud", [](Options& o, const Value& v) { o.baud = int(v.integer(50, 4000000)); }},
    {"--address", [](Options& o, const Value& v) { o.address = int(v.integer(1, 247)); }},
    {"--turnaround", [](Options& o, const Value& v) { o.turnaroundMs = std::max(0.0, v.number()); }},
    {"--seed", [](Options& o, const Value& v) { o.seed = uint64_t(v.integer(0, 0x7FFFFFFFL)); }},
    {"--axles", [](Options& o, const Value& v) { o.axles = int(v.integer(1, StandRegisters::MaxAxles)); }},
    {"--test-time", [](Options& o, const Value& v) { o.testSeconds = std::max(0.0, v.number()); }},
    {"--tests", [](Options& o, const Value& v) { o.tests = int(v.integer(0, 1000000)); }},
    {"--fault-rate", [](Options& o, const Value& v) { o.faultRate = std::clamp(v.number(), 0.0, 1.0); }},
    {"--fault-kinds", [](Options& o, const Value& v) { o.faultKinds = faultKinds(v.text); }},
    {"--fault-once", [](Options& o, const Value& v) { addRegisters(v.text, o.faultOnce); }},
    {"--noise-before", [](Options& o, const Value& v) { o.noiseBefore = int(v.integer(0, 100)); }},
    {"--silent-after", [](Options& o, const Value& v) { o.silent.after = v.number(); }},
    {"--silent-for", [](Options& o, const Value& v) { o.silent.length = v.number(); }},
    {"--silent-every", [](Options& o, const Value& v) { o.silent.every = v.number(); }},
    {"--unplug-after", [](Options& o, const Value& v) { o.unplug.after = v.number(); }},
    {"--unplug-for", [](Options& o, const Value& v) { o.unplug.length = v.number(); }},
    {"--unplug-every", [](Options& o, const Value& v) { o.unplug.every = v.number(); }},
    {"--clean-after", [](Options& o, const Value& v) { o.clean.after = v.number(); }},
    {"--clean-for", [](Options& o, const Value& v) { o.clean.length = v.number(); }},
    {"--clean-every", [](Options& o, const Value& v) { o.clean.every = v.number(); }},
    {"--remote-start", [](Options& o, const Value& v) { o.remoteStart = v.number(); }},
    {"--first-order",
     [](Options& o, const Value& v) { o.firstOrder = int32_t(v.integer(INT32_MIN, INT32_MAX)); }},
    {"--measure-unit", [](Options& o, const Value& v) { o.measureUnit = int(v.integer(0, 65535)); }},
    {"--braking",
     [](Options& o, const Value& v) {
         const std::string t = v.text;
         if (t == "drawn")
             o.braking = Braking::Drawn;
         else if (t == "pass")
             o.braking = Braking::Passing;
         else if (t == "fail")
             o.braking = Braking::Failing;
         else if (t == "alternate")
             o.braking = Braking::Alternating;
         else
             fail("--braking is drawn, pass, fail or alternate, not '%s'", v.text);
     }},
    {"--link", [](Options& o, const Value& v) { o.link = v.text; }},
    {"--remote-link", [](Options& o, const Value& v) { o.remoteLink = v.text; }},
    {"--dump", [](Options& o, const Value& v) { o.dump = int(v.integer(1, 1000000)); }},
};

template <typename Table> auto find(const Table& table, const std::string& name) {
    const auto it =
        std::find_if(std::begin(table), std::end(table), [&](const auto& e) { return name == e.name; });
    return it == std::end(table) ? nullptr : &*it;
}

} // namespace

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(Usage, stdout);
            std::exit(0);
        }
        if (const Flag* flag = find(Flags, a)) {
            o.*(flag->field) = true;
            continue;
        }
        // The next word is the value whatever it looks like: a value may be negative.
        if (i + 1 >= argc)
            fail("unknown option or missing value: %s\n%s", a.c_str(), Usage);
        const char* value = argv[++i];
        const ValueOption* option = find(ValueOptions, a);
        if (!option)
            fail("unknown option: %s\n%s", a.c_str(), Usage);
        option->set(o, Value{a.c_str(), value});
    }
    repeating(o.silent, "--silent");
    repeating(o.unplug, "--unplug");
    repeating(o.clean, "--clean");
    return o;
}

} // namespace StandSim
