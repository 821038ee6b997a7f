// Recording of the live values to a CSV file, one row per poll tick.
//
// The file is RFC 4180 text in UTF-8: fields separated by commas, records ended by CR LF, a field
// quoted (quotes doubled) when it holds a comma, a quote or a line break. Numbers are written with
// std::to_chars, so the decimal separator is a period whatever the locale: doubles and the 32-bit
// pressure as the shortest text that reads back to the same value ("nan", "inf", "-inf" for the
// special values), integers in decimal.
//
// One header line names the columns; level and flow carry the selected unit's active units as the
// library names them ("level [ml]", "flow [ml/min]"). Every file holds one header and rows of one
// set of units: when the units change (a unit-of-measure change, or another dosing unit chosen with
// other units) the recorder closes the file and goes on in a new one beside it, "run-2.csv",
// "run-3.csv" and so on after "run.csv", never replacing a file that exists. The first file is
// created or emptied when recording starts.
//
// Each row (with the header before the first row of a file) goes to the operating system in one
// write on an unbuffered file before write() returns: when the program or the pump library
// crashes afterwards, the file holds every row written so far; at most the row being written is
// lost. Rows are not forced to the disk itself (no fsync), which would cost milliseconds per tick.
// A row that does not fit on the disk is cut off again: the file always ends in a whole row, and
// the recording stops with the system's reason ("No space left on device").
#pragma once

#include "ui/pollvalues.h"

#include <QFile>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace csv {

// The header line (with its CR LF) for the given unit texts.
std::string header(const std::string& volumeUnit, const std::string& flowUnit);

// Appends one row (with its CR LF): wall-clock time as ISO 8601 UTC with milliseconds
// ("2026-05-04T13:02:07.250Z"), milliseconds since the recording began, then the values.
void appendRow(std::string& out, const PollValues& values, std::chrono::system_clock::time_point wallTime,
               int64_t elapsedMs);

// RFC 4180 field: quoted when it holds a comma, a quote, CR or LF.
void appendField(std::string& out, const std::string& text);

// ISO 8601 UTC with milliseconds.
void appendTime(std::string& out, std::chrono::system_clock::time_point time);

}  // namespace csv

// The clocks a recording reads: wall-clock time for the rows, a monotonic clock for the elapsed time.
struct RecorderClock {
    std::function<std::chrono::system_clock::time_point()> wall = [] { return std::chrono::system_clock::now(); };
    std::function<std::chrono::steady_clock::time_point()> monotonic = [] {
        return std::chrono::steady_clock::now();
    };
};

class CsvRecorder {
public:
    explicit CsvRecorder(RecorderClock clock = {});
    ~CsvRecorder();

    // What a call did, for the one log line it deserves (empty message: nothing to tell).
    struct Outcome {
        bool ok = true;
        QString message;
    };

    // Creates or empties the file and starts recording into it. A file that cannot be opened for
    // writing leaves recording off; the message says so and why.
    Outcome start(const QString& path);
    // Ends the recording; the file keeps every row written.
    Outcome stop();
    bool isRecording() const { return file_ != nullptr; }
    // The file rows go to now (the first one, or the latest after a change of units).
    QString currentPath() const;

    // Appends the row for one tick; a change of units first moves on to a new file. A failed
    // write (a full disk) or a new file that cannot be created ends the recording.
    Outcome write(const PollValues& values);

private:
    Outcome fail(const QString& what);
    bool openNextFile(QString& reason);  // on failure, the reason
    QString numberedPath(int number) const;

    RecorderClock clock_;
    std::unique_ptr<QFile> file_;
    QString firstPath_;
    int fileNumber_ = 1;
    bool headerWritten_ = false;
    std::string volumeUnit_;
    std::string flowUnit_;
    std::chrono::steady_clock::time_point started_{};
    std::string buffer_;   // one row (and a header), kept to reuse its memory
};
