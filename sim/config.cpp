/*
 * Turns the "key = value" text into a checked SystemConfig, or into an error code with a message
 * naming the line. loadConfigFile reads the bytes and hands them to parseConfig, which runs a
 * Parser made for that one text. The Parser cuts the text into lines, settles the unit count,
 * applies the other keys in file order and last fills in what depends on several keys at once. The
 * first error ends the work: it is stored in the shared result_, which is returned as it stands,
 * so a caller must look at the code before it uses the config.
 */
#include "sim/config.h"

#include "sim/drive_limits.h"
#include "sim/errors.h"
#include "sim/measure_units.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <system_error>

namespace kvlsim {

// The last unit must stay the plain one: Parser::run copies it for each unit the file adds beyond
// these three.
SystemConfig SystemConfig::defaults()
{
    SystemConfig c;
    UnitConfig withValve;  // 14.57 mm x 60 mm: 10 ml, up to 50 ml/min
    withValve.valve = true;
    withValve.innerDiameter = 14.57;
    UnitConfig highPressure;  // 4.61 mm x 60 mm: 1 ml, up to 2 ml/min
    highPressure.valve = true;
    highPressure.highPressure = true;
    highPressure.innerDiameter = 4.61;
    highPressure.speed = 2.0;
    UnitConfig bare;  // 23.03 mm x 60 mm: 25 ml, up to 125 ml/min
    c.units = {withValve, highPressure, bare};
    for (size_t i = 0; i < c.units.size(); ++i)
        c.units[i].serial = kFirstSerial + static_cast<uint32_t>(i);
    return c;
}

namespace {

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // A carriage return is dropped at the end too, so files with CRLF line ends read the same: run
    // splits at the line feed only.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

std::optional<long long> parseInt(std::string_view s)
{
    long long v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars stops at the first character it cannot use, so the end is checked too: "12x" and
    // "1.5" are refused. An empty text, a leading plus sign and a value beyond long long are
    // refused as well.
    if (ec != std::errc() || p != s.data() + s.size())
        return std::nullopt;
    return v;
}

// A whole number in decimal or, after 0x, hexadecimal.
std::optional<long long> parseCode(std::string_view s)
{
    // A bare "0x" has no digits after the prefix and goes to parseInt, which refuses it at the x.
    // Base 16 still takes a minus sign, so "0x-5" gives -5 and the caller has to check the lower
    // bound.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        long long v = 0;
        auto [p, ec] = std::from_chars(s.data() + 2, s.data() + s.size(), v, 16);
        if (ec != std::errc() || p != s.data() + s.size())
            return std::nullopt;
        return v;
    }
    return parseInt(s);
}

std::optional<double> parseNumber(std::string_view s)
{
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars also reads "inf" and "nan", so only finite values pass. An exponent is fine: 1e-1
    // gives 0.1.
    if (ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<bool> parseBool(std::string_view s)
{
    if (s == "yes" || s == "true" || s == "1" || s == "on")
        return true;
    if (s == "no" || s == "false" || s == "0" || s == "off")
        return false;
    return std::nullopt;
}

struct Line {
    int number;
    std::string key;
    std::string value;
};

// Splits "a.b.c" at the dots.
std::vector<std::string> splitKey(const std::string& key)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        // Empty parts are kept: "unit..speed" gives three parts, the middle one empty, which
        // parseInt then refuses as an index. A key without a dot comes back as one part.
        size_t dot = key.find('.', start);
        parts.push_back(key.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            return parts;
        start = dot + 1;
    }
}

// Which of a unit's keys the file gives (for the fault keys, on which line).
struct Given {
    // The flags record that a key was given, not its value, so that calibrated = no can be told
    // from no such key. For the line numbers 0 means not given, as lines count from 1.
    bool calibrated = false;
    bool operational = false;
    bool serial = false;
    int fault = 0;
    int faultCode = 0;
};

// Good for one text: result_ and seen_ fill up during run and are not cleared.
class Parser {
public:
    explicit Parser(std::string path) : path_(std::move(path)) {}

    ConfigResult run(std::string_view text)
    {
        std::vector<Line> lines;
        int number = 0;
        while (!text.empty()) {
            ++number;
            size_t end = text.find('\n');
            std::string_view raw = text.substr(0, end);
            text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
            // A # starts a comment wherever it stands, so a value cannot contain one.
            if (size_t hash = raw.find('#'); hash != std::string_view::npos)
                raw = raw.substr(0, hash);
            raw = trim(raw);
            if (raw.empty())
                continue;
            size_t eq = raw.find('=');
            if (eq == std::string_view::npos)
                return fail(number, "expected 'key = value'");
            std::string_view key = trim(raw.substr(0, eq));
            std::string_view value = trim(raw.substr(eq + 1));
            if (key.empty() || value.empty())
                return fail(number, "expected 'key = value'");
            lines.push_back({number, std::string(key), std::string(value)});
        }

        result_.config = SystemConfig::defaults();
        // The unit count first, wherever it stands, so that unit keys can be checked against it.
        for (const Line& l : lines) {
            if (l.key != "units")
                continue;
            if (givenTwice("units", l))
                return result_;
            auto n = parseInt(l.value);
            if (!n || *n < 0 || *n > kMaxUnits)
                return fail(l.number, "units must be a whole number from 0 to " + std::to_string(kMaxUnits));
            // Shrinking keeps the first units and growing adds copies of the bare one: units = 1
            // leaves the unit with the valve, units = 5 adds two bare units as numbers 3 and 4. A
            // count of 0 is allowed.
            const UnitConfig bare = SystemConfig::defaults().units.back();
            result_.config.units.resize(static_cast<size_t>(*n), bare);
        }
        std::vector<int> geometryLine(result_.config.units.size(), 0);
        std::vector<bool> limitMaxGiven(result_.config.units.size(), false);
        std::vector<Given> given(result_.config.units.size());
        bool ready = false;
        for (const Line& l : lines) {
            if (l.key == "units")
                continue;
            if (l.key == "start") {
                if (givenTwice("start", l))
                    return result_;
                if (l.value != "ready" && l.value != "off")
                    return fail(l.number, "start must be ready or off");
                // Only noted here and applied after the loop, so start may stand before or after
                // the unit keys.
                ready = l.value == "ready";
                continue;
            }
            if (l.key == "link_lost_after_ms") {
                if (givenTwice("link_lost_after_ms", l))
                    return result_;
                auto ms = parseInt(l.value);
                if (!ms || *ms < 0 || *ms > kMaxLinkDelayMs)
                    return fail(l.number, "link_lost_after_ms must be a whole number from 0 to " +
                                              std::to_string(kMaxLinkDelayMs));
                result_.config.linkLostAfterMs = static_cast<uint32_t>(*ms);
                continue;
            }
            auto parts = splitKey(l.key);
            if (parts.size() == 3 && parts[0] == "unit") {
                auto idx = parseInt(parts[1]);
                if (!idx || *idx < 0 || *idx >= static_cast<long long>(result_.config.units.size()))
                    return fail(l.number, "unit " + parts[1] + " does not exist (units = " +
                                              std::to_string(result_.config.units.size()) + ")");
                if (givenTwice("unit." + std::to_string(*idx) + "." + parts[2], l))
                    return result_;
                if (!applyUnitKey(result_.config.units[static_cast<size_t>(*idx)], parts[2], l))
                    return result_;
                Given& g = given[static_cast<size_t>(*idx)];
                if (parts[2] == "calibrated")
                    g.calibrated = true;
                else if (parts[2] == "operational")
                    g.operational = true;
                else if (parts[2] == "serial")
                    g.serial = true;
                else if (parts[2] == "fault")
                    g.fault = l.number;
                else if (parts[2] == "fault_code")
                    g.faultCode = l.number;
                if (parts[2] == "inner_diameter" || parts[2] == "piston_stroke" || parts[2] == "limit_min" ||
                    parts[2] == "limit_max" || parts[2] == "start_position")
                    geometryLine[static_cast<size_t>(*idx)] = l.number;
                if (parts[2] == "limit_max")
                    limitMaxGiven[static_cast<size_t>(*idx)] = true;
            } else if ((parts.size() == 2 || parts.size() == 3) && parts[0] == "inject") {
                // Any function of the library's table can be made to fail.
                const kvl::Function* function = kvl::find(parts[1]);
                if (!function)
                    return fail(l.number, "unknown library function '" + parts[1] + "'");
                // The function's place in kFunctions is taken as its Fn value, so the enum and the
                // table must keep the same order. Unit -1 stands until a third key part names a
                // unit.
                Injection inj{static_cast<kvl::Fn>(function - kvl::kFunctions), -1, 0};
                if (parts.size() == 3) {
                    auto u = parseInt(parts[2]);
                    if (!u || *u < 0 || *u >= kMaxUnits)
                        return fail(l.number, "bad unit index '" + parts[2] + "'");
                    inj.unit = static_cast<int32_t>(*u);
                }
                // An injection for all units and one for a single unit have different addresses,
                // so both may be given for the same function; they are kept in file order.
                if (givenTwice("inject." + parts[1] + (inj.unit < 0 ? "" : "." + std::to_string(inj.unit)), l))
                    return result_;
                auto code = parseInt(l.value);
                if (!code || *code >= 0 || *code < INT32_MIN)
                    return fail(l.number, "the injected result must be a negative whole number");
                inj.code = static_cast<int32_t>(*code);
                result_.config.injections.push_back(inj);
            } else {
                return fail(l.number, "unknown key '" + l.key + "'");
            }
        }
        for (size_t i = 0; i < result_.config.units.size(); ++i) {
            UnitConfig& u = result_.config.units[i];
            // With piston_stroke = 30 and no limit_max the limit becomes 30; the default of 60
            // would fail the check below.
            if (!limitMaxGiven[i])  // the upper limit follows the stroke unless given
                u.limitMax = u.pistonStroke;
            // Added units are copies of the bare unit and carry its serial number; without this,
            // units 3 and 4 would repeat 26120003 instead of having 26120004 and 26120005.
            if (!given[i].serial)
                u.serial = kFirstSerial + static_cast<uint32_t>(i);
            // start = ready: calibrated and operation enabled, unless the unit's own keys say otherwise
            if (!given[i].calibrated)
                u.calibrated = ready;
            if (!given[i].operational)
                u.operational = ready;
            // An error code alone is enough to start in fault. Only an explicit fault = no beside
            // it is a contradiction, while fault = yes without a code keeps code 0, the generic
            // one.
            if (given[i].faultCode) {
                if (given[i].fault && !u.fault)
                    return fail(given[i].faultCode, "unit " + std::to_string(i) +
                                                        ": fault_code is given for a unit with fault = no");
                u.fault = true;
            }
            const UnitConfig& cu = result_.config.units[i];
            // limit_min = 50 with piston_stroke = 40 fails here: limitMax has followed the stroke
            // to 40, and 50 is not below it. The error names the last line that touched the unit's
            // geometry.
            if (!(cu.limitMin >= kLowestLimit && cu.limitMin < cu.limitMax && cu.limitMax <= cu.pistonStroke))
                return fail(geometryLine[i], "unit " + std::to_string(i) +
                                                 ": limits must satisfy 0 <= limit_min < limit_max <= piston_stroke");
            // Only the stroke bounds the start, not the limits, so a piston may start outside
            // limit_min and limit_max. The default of -1 passes and later means limitMax.
            if (cu.startPosition > cu.pistonStroke)
                return fail(geometryLine[i], "unit " + std::to_string(i) +
                                                 ": start_position beyond the piston stroke");
        }
        return result_;
    }

private:
    // Finds the key by name in the tables, checks the value and writes it through a member
    // pointer. Returns false with the error stored in result_; the unit is then unchanged. A
    // further number or yes/no key needs only a row in its table.
    bool applyUnitKey(UnitConfig& u, const std::string& name, const Line& l)
    {
        struct NumberKey {
            const char* name;
            double UnitConfig::*field;
            Range range;
        };
        // A position within the longest syringe; the unit's own stroke is checked afterwards.
        static constexpr Range kAnyPosition{kLowestLimit, kPistonStrokeRange.max};
        static constexpr NumberKey numbers[] = {
            {"inner_diameter", &UnitConfig::innerDiameter, kInnerDiameterRange},
            {"piston_stroke", &UnitConfig::pistonStroke, kPistonStrokeRange},
            {"limit_min", &UnitConfig::limitMin, kAnyPosition},
            {"limit_max", &UnitConfig::limitMax, kAnyPosition},
            {"speed", &UnitConfig::speed, kDriveSpeedRange},
            {"start_position", &UnitConfig::startPosition, kAnyPosition},
            {"acceleration", &UnitConfig::acceleration, kAccelerationRange},
            {"quick_stop_deceleration", &UnitConfig::quickStopDeceleration, kAccelerationRange},
            {"valve_switch_time", &UnitConfig::valveSwitchTime, kValveSwitchTimeRange},
            {"pressure_time_constant", &UnitConfig::pressureTimeConstant, kPressureTimeConstantRange},
            {"compliance", &UnitConfig::compliance, kComplianceRange},
            {"pressure_limit", &UnitConfig::pressureLimit, kPressureLimitRange},
        };
        struct BoolKey {
            const char* name;
            bool UnitConfig::*field;
        };
        static constexpr BoolKey bools[] = {
            {"valve", &UnitConfig::valve},           {"high_pressure", &UnitConfig::highPressure},
            {"fault", &UnitConfig::fault},           {"calibrated", &UnitConfig::calibrated},
            {"operational", &UnitConfig::operational}, {"outlet_blocked", &UnitConfig::outletBlocked},
        };
        for (const auto& k : numbers) {
            if (name != k.name)
                continue;
            auto v = parseNumber(l.value);
            if (!v || !k.range.contains(*v)) {
                fail(l.number, name + " must be a number from " + rangeText(k.range));
                return false;
            }
            u.*k.field = *v;
            return true;
        }
        for (const auto& k : bools) {
            if (name != k.name)
                continue;
            auto v = parseBool(l.value);
            if (!v) {
                fail(l.number, name + " must be yes or no");
                return false;
            }
            u.*k.field = *v;
            return true;
        }
        if (name == "fault_code" || name == "serial") {
            // Both take decimal or 0x notation, so 4096 and 0x1000 are the same code. A fault code
            // starts at 1 because 0 already means that none was chosen, while 0 is a valid serial
            // number.
            const bool code = name == "fault_code";
            const long long max = code ? 0xFFFF : 0xFFFFFFFFLL;
            auto v = parseCode(l.value);
            if (!v || *v < (code ? 1 : 0) || *v > max) {
                fail(l.number, name + (code ? " must be an error code from 1 to 0xFFFF"
                                            : " must be a whole number from 0 to 0xFFFFFFFF"));
                return false;
            }
            if (code)
                u.faultCode = static_cast<uint16_t>(*v);
            else
                u.serial = static_cast<uint32_t>(*v);
            return true;
        }
        if (name == "volume_unit" || name == "flow_unit") {
            // The index is checked against the unit table's own count, so that DosingUnit can look
            // the unit up without a test for null.
            const bool volume = name == "volume_unit";
            const int32_t count = volume ? volumeUnitCount() : flowUnitCount();
            auto v = parseInt(l.value);
            if (!v || *v < 0 || *v >= count) {
                fail(l.number, name + " must be an index from 0 to " + std::to_string(count - 1));
                return false;
            }
            (volume ? u.volumeUnit : u.flowUnit) = static_cast<int32_t>(*v);
            return true;
        }
        fail(l.number, "unknown key 'unit.N." + name + "'");
        return false;
    }

    // Every key may be given once; a repeated one (compared by what it addresses, so unit.1 and
    // unit.01 are the same unit) is refused naming both lines.
    bool givenTwice(const std::string& address, const Line& l)
    {
        // try_emplace leaves an existing entry alone, so it still holds the first line when the
        // second is reported.
        auto [it, first] = seen_.try_emplace(address, l.number);
        if (!first)
            fail(l.number, "'" + l.key + "' is given twice (first on line " + std::to_string(it->second) + ")");
        return !first;
    }

    // Stores the error and also returns a copy: run ends by returning that copy, while
    // applyUnitKey and givenTwice drop it and signal the failure by their bool.
    ConfigResult fail(int line, const std::string& what)
    {
        result_.code = kErrConfigSyntax;
        // The file last: a text cut to a caller's buffer loses the end of a long path, not the reason.
        result_.message = "Simulator configuration line " + std::to_string(line) + ": " + what;
        if (!path_.empty())
            result_.message += "; file " + path_;
        return result_;
    }

    std::string path_;  // the file the text came from; empty: none
    ConfigResult result_;
    std::map<std::string, int> seen_;  // key address -> the line that gave it
};

}  // namespace

ConfigResult parseConfig(std::string_view text, const std::string& path)
{
    return Parser(path).run(text);
}

ConfigResult loadConfigFile(const std::string& path)
{
    constexpr std::streamsize kMaxSize = 64 * 1024;
    ConfigResult r;
    // The system's reason first and the path last, so that a text cut to a caller's buffer keeps the
    // reason.
    auto refuse = [&](const std::string& what) {
        r.code = kErrConfigOpen;
        r.message = "Simulator configuration file " + what + ": " + path;
        return r;
    };
    // The standard streams need not set errno, so it is cleared before each operation and a value
    // still 0 is reported as unknown.
    auto reason = [] { return errno ? std::generic_category().message(errno) : std::string("reason unknown"); };
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return refuse("cannot be opened (" + reason() + ")");
    // One byte more than allowed, so that a file of exactly 64 KiB (65536 bytes) passes and a
    // longer one shows as 65537 bytes read, whatever its real size.
    std::string text(static_cast<size_t>(kMaxSize) + 1, '\0');
    errno = 0;
    in.read(text.data(), kMaxSize + 1);
    const std::streamsize got = in.gcount();
    // A file shorter than the buffer sets eofbit and failbit, which is the normal case, so only
    // badbit counts as a failed read.
    if (in.bad())
        return refuse("cannot be read (" + reason() + ")");
    if (got > kMaxSize)
        return refuse("is larger than 64 KiB");
    // Cuts off the zero filling behind the bytes read, which would otherwise be parsed as text.
    text.resize(static_cast<size_t>(got));
    return parseConfig(text, path);
}

}  // namespace kvlsim
