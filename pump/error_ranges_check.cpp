// Each implementation's own result codes lie in its range (pump/error_ranges.h), and each one's own
// bounds are those of the range. Built by default: a code outside its range fails to compile.
#include "host/faults.h"
#include "pump/error_ranges.h"
#include "sim/errors.h"
#include "trace/tracer.h"

namespace {

using kvlpump::kHostErrors;
using kvlpump::kSimulatorErrors;
using kvlpump::kTraceErrors;

// The compiler evaluates containsAll, so the check costs nothing at run time. Both bounds count as
// inside: -99 and -1 pass, -100 and 0 stop the build. Only the codes listed are checked, so a new
// simulator code needs its own entry here.
static_assert(kSimulatorErrors.containsAll({
    kvlsim::kErrInvalidHandle,
    kvlsim::kErrAlreadyOpen,
    kvlsim::kErrOpenMode,
    kvlsim::kErrNullPointer,
    kvlsim::kErrBufferSize,
    kvlsim::kErrBufferTooSmall,
    kvlsim::kErrUnitIndex,
    kvlsim::kErrMeasureUnitIndex,
    kvlsim::kErrNotFinite,
    kvlsim::kErrValueRange,
    kvlsim::kErrGeometry,
    kvlsim::kErrLimits,
    kvlsim::kErrFlowZero,
    kvlsim::kErrBeyondLimit,
    kvlsim::kErrFault,
    kvlsim::kErrDisabled,
    kvlsim::kErrCalibrating,
    kvlsim::kErrNotCalibrated,
    kvlsim::kErrNoValve,
    kvlsim::kErrValveMoving,
    kvlsim::kErrNoPressureModule,
    kvlsim::kErrAnalogChannel,
    kvlsim::kErrHomingMethod,
    kvlsim::kErrProfileEmpty,
    kvlsim::kErrProfileFull,
    kvlsim::kErrProfileRow,
    kvlsim::kErrObjectUnknown,
    kvlsim::kErrSubindexUnknown,
    kvlsim::kErrObjectSize,
    kvlsim::kErrObjectReadOnly,
    kvlsim::kErrObjectValue,
    kvlsim::kErrConfigOpen,
    kvlsim::kErrConfigSyntax,
    kvlsim::kErrMoving,
    kvlsim::kErrDigitalOutputs,
    kvlsim::kErrLinkLost,
    kvlsim::kErrStrokeShort,
    kvlsim::kErrInternal,
}), "a code of the simulated pumps lies outside -99..-1");

// The tracer states its bounds separately from the shared range, so changing either one alone
// stops the build. First is the most negative code, -9099, and last is -9000.
static_assert(kvltrace::kOwnCodeFirst == kTraceErrors.first && kvltrace::kOwnCodeLast == kTraceErrors.last);
// The trace's range borders on the host's: a trace code of -9100 would read as a host failure, and
// it fails here because it is below -9099.
static_assert(kTraceErrors.containsAll({
    kvltrace::kTargetNotLoaded,
    kvltrace::kTargetIncomplete,
    kvltrace::kTargetIsTrace,
    kvltrace::kFileNotWritable,
    kvltrace::kUnknownFormat,
    kvltrace::kNoBuffer,
    kvltrace::kTextCut,
}), "a code of the call trace lies outside -9099..-9000");

// The same tie for the host's own bounds, -9199 and -9100.
static_assert(kvlhost::kHostErrFirst == kHostErrors.first && kvlhost::kHostErrLast == kHostErrors.last);
// A host code of -9200 would fall into the replay range and is refused here, as is -9099, which
// belongs to the trace.
static_assert(kHostErrors.containsAll({
    kvlhost::kHostErrStart,
    kvlhost::kHostErrEnded,
    kvlhost::kHostErrTimeout,
    kvlhost::kHostErrBufferSize,
    kvlhost::kHostErrProtocol,
    kvlhost::kHostErrNotExported,
    kvlhost::kHostErrConnectionLost,
}), "a code of the library host lies outside -9199..-9100");

}  // namespace
