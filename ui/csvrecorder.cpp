/*
 * Turns poll values into CSV text and looks after the file that receives it. The csv functions
 * only append to a string; CsvRecorder::write() gathers the header, when one is due, and the row
 * in buffer_ and then hands them to file_. An open file_ is what marks a recording as running:
 * start() sets it, stop() and fail() drop it, and openNextFile() swaps it when the units change.
 * Without it write() does nothing and reports success.
 */
#include "ui/csvrecorder.h"

#include "numtext/numtext.h"

#include <QFileInfo>

#include <charconv>
#include <cmath>
#include <system_error>

namespace csv {

namespace {

template <typename T>
void appendNumber(std::string& out, T value)
{
    if constexpr (std::is_floating_point_v<T>) {
        // The sign or payload of a NaN could otherwise show up in the text, so one spelling is
        // written for all of them.
        if (std::isnan(value)) {
            out += "nan";
            return;
        }
    }
    // Roomy enough that the result's error code need not be checked: the shortest form of a double
    // takes at most 24 characters, a 64-bit integer at most 20.
    char digits[64];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, r.ptr);
}

}  // namespace

void appendField(std::string& out, const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        out += text;
        return;
    }
    out += '"';
    // The text 5" pipe, left comes out as "5"" pipe, left".
    for (const char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

void appendTime(std::string& out, std::chrono::system_clock::time_point time)
{
    numtext::appendIsoTimeUtc(out, time, 3);
}

std::string header(const std::string& volumeUnit, const std::string& flowUnit)
{
    // The columns here must keep the order in which appendRow() writes its values; nothing else
    // ties the two together.
    std::string out = "time (UTC),elapsed [ms],dosing unit,";
    appendField(out, "level [" + volumeUnit + "]");
    out += ',';
    appendField(out, "flow [" + flowUnit + "]");
    out += ",current [mA],pressure [bar],analog input 1 [mV],analog input 2 [mV],digital inputs,"
           "dosing finished (unit 0),calibration finished (unit 0),operational (unit 0),fault state (unit 0),"
           "running cycle,active value index\r\n";
    return out;
}

void appendRow(std::string& out, const PollValues& v, std::chrono::system_clock::time_point wallTime,
               int64_t elapsedMs)
{
    appendTime(out, wallTime);
    out += ',';
    appendNumber(out, elapsedMs);
    out += ',';
    appendNumber(out, v.dosingUnit);
    out += ',';
    appendNumber(out, v.level);
    out += ',';
    appendNumber(out, v.flow);
    out += ',';
    appendNumber(out, v.current);
    out += ',';
    // A missing pressure leaves its field empty, but the commas around it are still written, so
    // later values stay in their columns.
    if (v.pressure)
        appendNumber(out, *v.pressure);
    // Widening to one type lets a single loop print them all; the braces make the compiler reject
    // a type that int64_t might not hold.
    for (const int64_t n : {int64_t{v.analogInput1}, int64_t{v.analogInput2}, int64_t{v.digitalInputs},
                            int64_t{v.dosingFinished}, int64_t{v.calibrationFinished}, int64_t{v.operational},
                            int64_t{v.faultState}, int64_t{v.runningCycle}, int64_t{v.activeValueIndex}}) {
        out += ',';
        appendNumber(out, n);
    }
    out += "\r\n";
}

}  // namespace csv

CsvRecorder::CsvRecorder(RecorderClock clock) : clock_(std::move(clock))
{
    buffer_.reserve(512);
}

CsvRecorder::~CsvRecorder() = default;

QString CsvRecorder::currentPath() const
{
    return numberedPath(fileNumber_);
}

QString CsvRecorder::numberedPath(int number) const
{
    if (number == 1)
        return firstPath_;
    // For "logs/run.csv" and number 2 the name becomes "run-2.csv"; the path less its 7-character
    // file name leaves "logs/", giving "logs/run-2.csv". Only the last suffix is split off, so
    // "run.a.csv" becomes "run.a-2.csv".
    const QFileInfo info(firstPath_);
    QString name = info.completeBaseName() + QLatin1Char('-') + QString::number(number);
    if (!info.suffix().isEmpty())
        name += QLatin1Char('.') + info.suffix();
    // The folder part exactly as given, so that a relative name stays relative.
    return firstPath_.left(firstPath_.size() - info.fileName().size()) + name;
}

CsvRecorder::Outcome CsvRecorder::start(const QString& path)
{
    // A running recording ends here even if the new path then cannot be opened.
    if (file_)
        stop();
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return {false, QStringLiteral("Recording not started: cannot write (%1): %2").arg(file->errorString(), path)};
    file_ = std::move(file);
    firstPath_ = path;
    fileNumber_ = 1;
    headerWritten_ = false;
    // Set only here, so elapsed time runs on across the numbered files of one recording.
    started_ = clock_.monotonic();
    return {true, QStringLiteral("Recording to %1").arg(path)};
}

CsvRecorder::Outcome CsvRecorder::stop()
{
    if (!file_)
        return {true, {}};
    const QString path = currentPath();
    file_.reset();
    return {true, QStringLiteral("Recording stopped: %1").arg(path)};
}

CsvRecorder::Outcome CsvRecorder::fail(const QString& what)
{
    file_.reset();
    return {false, QStringLiteral("Recording stopped: ") + what};
}

// The next numbered name that does not exist yet, created exclusively so that no file is replaced.
bool CsvRecorder::openNextFile(QString& reason)
{
    constexpr int kLastNumber = 9999;
    file_.reset();
    while (fileNumber_ < kLastNumber) {
        // The number only grows during a recording, so names passed over are not tried again.
        // After a failure it stays at the last one tried, which write() names in its message.
        ++fileNumber_;
        auto file = std::make_unique<QFile>(numberedPath(fileNumber_));
        if (file->exists())
            continue;
        if (file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            file_ = std::move(file);
            return true;
        }
        if (!file->exists()) {  // not taken by someone else meanwhile: the folder refuses
            reason = file->errorString();
            return false;
        }
    }
    reason = QStringLiteral("%1 numbered files exist").arg(kLastNumber);
    return false;
}

CsvRecorder::Outcome CsvRecorder::write(const PollValues& values)
{
    if (!file_)
        return {true, {}};
    Outcome outcome;
    // Units are compared only once this file has its header; before that, the stored ones may
    // belong to an earlier recording.
    if (headerWritten_ && (values.volumeUnit != volumeUnit_ || values.flowUnit != flowUnit_)) {
        QString reason;
        if (!openNextFile(reason))
            return fail(QStringLiteral("cannot create the file for the new units (%1): %2")
                            .arg(reason, numberedPath(fileNumber_)));
        headerWritten_ = false;
        outcome.message = QStringLiteral("Recording continues, the units changed: %1").arg(currentPath());
    }

    buffer_.clear();
    if (!headerWritten_) {
        volumeUnit_ = values.volumeUnit;
        flowUnit_ = values.flowUnit;
        buffer_ = csv::header(volumeUnit_, flowUnit_);
    }
    // The monotonic clock keeps this steady when the system time is adjusted; fractions of a
    // millisecond are dropped.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.monotonic() - started_);
    csv::appendRow(buffer_, values, clock_.wall(), elapsed.count());

    // A write cut short (a full disk) is followed by one more for the rest, which then fails with
    // the system's reason; whatever part of the row reached the file is cut off again, so that the
    // file ends in a whole row and no number cut short reads as a wrong value.
    const qint64 size = static_cast<qint64>(buffer_.size());
    // Taken before the header as well when one is due, so a failed first row leaves the file empty
    // rather than with a lone header.
    const qint64 rowStart = file_->pos();
    qint64 done = 0;
    while (done < size) {
        const qint64 n = file_->write(buffer_.data() + done, size - done);
        if (n <= 0)
            break;
        done += n;
    }
    if (done < size) {
        // Read before resize(), which can replace the file's error text.
        const QString reason = file_->errorString();
        file_->resize(rowStart);
        return fail(QStringLiteral("cannot write (%1): %2").arg(reason, currentPath()));
    }
    // Set only after header and row are completely written.
    headerWritten_ = true;
    return outcome;
}
