// Our own features of the pump system: the dosing units and their live values, the motions, the
// drives, and the periphery (valve, outputs, flow profile, object dictionary). Every library call
// runs on the pump owner's thread; a command's parameters are checked before it is handed there.
#include "sila/services.h"

#include "DosingUnitService.grpc.pb.h"
#include "DriveController.grpc.pb.h"
#include "MotionController.grpc.pb.h"
#include "PeripheryController.grpc.pb.h"
#include "sila/convert.h"

namespace kvlsila {

namespace {

namespace du = convert::du;
namespace mc = convert::mc;
namespace dc = convert::dc;
namespace pc = convert::pc;
using B = kvl::Binding;

// What every pump feature's service shares: its feature, the calls on the pump owner's thread and
// the errors of their results.
class PumpFeature {
protected:
    // The parameter hides the function of the same name, hence the qualified call. Shared state
    // and feature are held by reference, so both have to outlive the service.
    PumpFeature(Shared& s, const char* feature) : s_(s), f_(kvlsila::feature(feature)) {}

    // Handed to the converters, which run on the call's own thread before any work goes to the
    // owner. The count must therefore be readable from outside the owner's thread.
    int32_t units() const { return s_.pumps.unitCount(); }

    // On the owner's thread: a failed call ends the command (or property read) with its error.
    void check(const char* call, int32_t result)
    {
        // Only a negative result is an error, because several calls return their answer the same
        // way: a unit count of 3 passes, while -3 throws. The throw leaves the running work at
        // once, so the library calls after it are not made.
        if (result < 0)
            throw Failure(PumpOwner::commandError(f_, call, result, s_.pumps.text(result)));
    }

    // A protected command: prepare converts the parameters (a validation error ends the call before
    // anything else) and returns the work, which runs on the owner's thread once the lock allows it.
    template <typename Prepare>
    grpc::Status command(grpc::ServerContext* context, Prepare prepare)
    {
        // The inner lambda refers to work by reference, and some work writes to the call's
        // response through a pointer. Both last only as long as this call, so run must not return
        // before the work has ended.
        return serve([&] {
            auto work = prepare();
            // Comes after the conversion and before the hand-over: bad parameters are reported
            // whoever holds the lock, and a call refused here has not touched the pumps.
            s_.lock.check(*context);
            s_.pumps.run([&] {
                work();
                // Just gives run a value to return; errors leave the work as exceptions from
                // check.
                return 0;
            });
        });
    }

    // An observable property: the latest readings, each as it comes, until the client leaves.
    template <typename R, typename Fill>
    grpc::Status subscribe(grpc::ServerContext* context, grpc::ServerWriter<R>* writer, Fill fill)
    {
        // Number of the last reading handled. Starting from 0 makes the first reading with another
        // number count as new for this subscriber.
        uint64_t seen = 0;
        // Cancellation is looked at once per round, so each path through the loop has to come back
        // here or leave it.
        while (!context->IsCancelled()) {
            // The wait is limited to 500 ms so that a client that has left is noticed even when no
            // readings arrive. A null or unchanged result just starts another round. The shared
            // pointer keeps the reading alive while it is being sent.
            const std::shared_ptr<const Readings> r = s_.pumps.waitNewer(seen, std::chrono::milliseconds(500));
            if (!r || r->sequence == seen)
                continue;
            // Noted before the error test, so that a failed reading counts as handled too. If
            // reading 7 failed and seen stayed at 6, the next wait would find 7 newer again and
            // the loop would spin on it.
            seen = r->sequence;
            if (r->error != 0)
                continue;  // nothing to tell until the pump system answers again
            // Built anew for each reading because fill appends one entry per unit. With two units,
            // a reused message would carry two entries, then four, then six.
            R response;
            for (const UnitReading& u : r->units)
                fill(u, response);
            // Write returns false once the stream is closed, after which no later message can get
            // through.
            if (!writer->Write(response))
                break;
        }
        return grpc::Status::OK;
    }

    // One state for all pump services: the owner that runs the library calls and the lock that
    // guards the commands.
    Shared& s_;
    // Names the feature in errors and executions.
    const Feature& f_;
};

// Serves the settings and values of the dosing units. The setters go through command and so need
// the lock; the property reads hand their work to the owner directly, without a lock check, so
// looking at the units does not depend on who holds it.
class DosingUnitServiceImpl final : public du::DosingUnitService::Service, PumpFeature {
public:
    explicit DosingUnitServiceImpl(Shared& s) : PumpFeature(s, "DosingUnitService") {}

    grpc::Status SetActiveUnits(grpc::ServerContext* context, const du::SetActiveUnits_Parameters* p,
                                du::SetActiveUnits_Responses*) override
    {
        return command(context, [&] {
            const auto a = convert::activeUnits(*p, units());
            return [this, a] {
                // The volume unit goes first; if the library refuses it, the flow unit is left as
                // it was.
                check("SetActiveUnits", s_.pumps.call(&B::KVL_SetActiveVolumeUnit, a.unit, a.first));
                check("SetActiveUnits", s_.pumps.call(&B::KVL_SetActiveFlowUnit, a.unit, a.second));
            };
        });
    }

    grpc::Status SetSyringeGeometry(grpc::ServerContext* context, const du::SetSyringeGeometry_Parameters* p,
                                    du::SetSyringeGeometry_Responses*) override
    {
        // The returned work copies the converted values, as here, because the locals of prepare
        // are gone by the time the work runs.
        return command(context, [&] {
            const auto a = convert::geometry(*p, units());
            return [this, a] {
                check("SetSyringeGeometry", s_.pumps.call(&B::KVL_SetSyringeParam, a.unit, a.first, a.second));
            };
        });
    }

    grpc::Status SetSyringeLimits(grpc::ServerContext* context, const du::SetSyringeLimits_Parameters* p,
                                  du::SetSyringeLimits_Responses*) override
    {
        return command(context, [&] {
            const auto a = convert::limits(*p, units());
            return [this, a] {
                check("SetSyringeLimits", s_.pumps.call(&B::KVL_SetSyringeLimits, a.unit, a.first, a.second));
            };
        });
    }

    grpc::Status Get_DosingUnits(grpc::ServerContext*, const du::Get_DosingUnits_Parameters*,
                                 du::Get_DosingUnits_Responses* response) override
    {
        return serve([&] {
            s_.pumps.run([&] {
                // Asked from the library inside the work, so the count and the units read after it
                // come from one uninterrupted turn on the owner's thread.
                const int32_t count = s_.pumps.call(&B::KVL_GetNumberOfDosingUnits);
                check("DosingUnits", count);
                // An error in one unit throws out of the loop and fails the whole read, rather
                // than giving a list with a gap. A count of 0 gives an empty list.
                for (int32_t u = 0; u < count; ++u)
                    readUnit(u, *response->add_dosingunits());
                return 0;
            });
        });
    }

    grpc::Status Get_VolumeUnits(grpc::ServerContext*, const du::Get_VolumeUnits_Parameters*,
                                 du::Get_VolumeUnits_Responses* response) override
    {
        // The two lists of units differ only in the library calls and the response field, so the
        // field is passed as a function that appends an entry and returns it.
        return serve([&] {
            unitsOfMeasure("VolumeUnits", &B::KVL_GetNumberOfVolumeUnits, &B::KVL_GetVolumeUnitString,
                           [&] { return response->add_volumeunits(); });
        });
    }

    grpc::Status Get_FlowUnits(grpc::ServerContext*, const du::Get_FlowUnits_Parameters*,
                               du::Get_FlowUnits_Responses* response) override
    {
        return serve([&] {
            unitsOfMeasure("FlowUnits", &B::KVL_GetNumberOfFlowUnits, &B::KVL_GetFlowUnitString,
                           [&] { return response->add_flowunits(); });
        });
    }

    grpc::Status Subscribe_LiveValues(grpc::ServerContext* context, const du::Subscribe_LiveValues_Parameters*,
                                      grpc::ServerWriter<du::Subscribe_LiveValues_Responses>* writer) override
    {
        // Captures nothing: the values come from the stored reading, with no library call for a
        // subscriber. An entry carries no unit number, so its place in the list is what tells the
        // units apart.
        return subscribe(context, writer, [](const UnitReading& u, du::Subscribe_LiveValues_Responses& r) {
            auto& v = *r.add_livevalues();
            v.mutable_level()->set_value(u.level);
            v.mutable_flowrate()->set_value(u.flow);
            v.mutable_current()->set_value(u.current);
            v.mutable_haspressure()->set_value(u.hasPressure);
            // Without a pressure reading 0 is sent in its place; a client has to look at the flag
            // before it to tell that from a measured 0.
            v.mutable_pressure()->set_value(u.hasPressure ? u.pressure : 0);
            v.mutable_valveatoutput()->set_value(u.valveAtOutput);
            v.mutable_dosingfinished()->set_value(u.dosingFinished);
            v.mutable_digitalinputs()->set_value(u.digitalInputs);
            v.mutable_analoginput0()->set_value(u.analog[0]);
            v.mutable_analoginput1()->set_value(u.analog[1]);
            v.mutable_flowprofilecycle()->set_value(u.profileCycle);
            v.mutable_flowprofilerow()->set_value(u.profileRow);
        });
    }

private:
    // Fills one entry by a series of library calls, each checked before its value is stored. Must
    // run on the owner's thread, inside run.
    void readUnit(int32_t u, du::Get_DosingUnits_Responses::DosingUnits_Struct& d)
    {
        const char* property = "DosingUnits";
        d.mutable_index()->set_value(u);
        // The return value is either the unit's code or a negative error, so it is checked before
        // it goes into the response.
        const int32_t volumeUnit = s_.pumps.call(&B::KVL_GetActiveVolumeUnit, u);
        check(property, volumeUnit);
        d.mutable_volumeunit()->set_value(volumeUnit);
        const int32_t flowUnit = s_.pumps.call(&B::KVL_GetActiveFlowUnit, u);
        check(property, flowUnit);
        d.mutable_flowunit()->set_value(flowUnit);
        // Shared by the calls below as output variables. Each pair has to be stored before the
        // next call overwrites it.
        double a = 0, b = 0;
        check(property, s_.pumps.call(&B::KVL_GetSyringeParam, u, &a, &b));
        d.mutable_innerdiameter()->set_value(a);
        d.mutable_pistonstroke()->set_value(b);
        check(property, s_.pumps.call(&B::KVL_GetSyringeLimits, u, &a, &b));
        d.mutable_limitmin()->set_value(a);
        d.mutable_limitmax()->set_value(b);
        check(property, s_.pumps.call(&B::KVL_GetSyringeLevelMin, u, &a));
        d.mutable_levelmin()->set_value(a);
        check(property, s_.pumps.call(&B::KVL_GetSyringeLevelMax, u, &a));
        d.mutable_levelmax()->set_value(a);
        check(property, s_.pumps.call(&B::KVL_GetFlowRateMax, u, &a));
        d.mutable_flowratemax()->set_value(a);
        // Turns a yes-or-no call into a bool: negative throws, 0 is no, a positive number is yes.
        // Converting the result straight to bool would read an error such as -1 as yes.
        auto yes = [&](auto function) {
            const int32_t r = s_.pumps.call(function, u);
            check(property, r);
            return r > 0;
        };
        // Asked before the other valve questions, which depend on it.
        const bool valve = yes(&B::KVL_IsValveInstalled);
        d.mutable_valveinstalled()->set_value(valve);
        d.mutable_highpressuremodule()->set_value(yes(&B::KVL_IsHighPressureModule));
        // The short circuit keeps the library from being asked about a valve that is not there.
        // Such a unit reports false instead of failing the whole read with an error.
        d.mutable_valveautomatic()->set_value(valve && yes(&B::KVL_IsValveAutomaticOn));
        d.mutable_invertedvalveswitching()->set_value(valve && yes(&B::KVL_IsInvertedValveSwitchingOn));
    }

    // Reads a list of unit names in one turn on the owner's thread. Entry i of the response holds
    // the short and long name the library gives for number i.
    template <typename Count, typename Text, typename Add>
    void unitsOfMeasure(const char* property, Count count, Text names, Add add)
    {
        s_.pumps.run([&] {
            const int32_t n = s_.pumps.call(count);
            check(property, n);
            for (int32_t i = 0; i < n; ++i) {
                // Declared inside the loop, so both start zeroed for each name and no text is left
                // over from a longer one. The sizes go along with the buffers to tell the library
                // how much room it has.
                char shortText[64] = {}, longText[256] = {};
                check(property, s_.pumps.call(names, i, shortText, int32_t{sizeof shortText}, longText,
                                              int32_t{sizeof longText}));
                auto* entry = add();
                entry->mutable_shortname()->set_value(shortText);
                entry->mutable_longname()->set_value(longText);
            }
            return 0;
        });
    }
};

// Defines the two calls that accompany an observable command: Info follows a running execution,
// Result fetches its responses. Written for DoseVolume, it yields DoseVolume_Info and
// DoseVolume_Result. The name must equal the string that the command passes to motion, as both
// sides identify the execution's command by it. It uses s_, f_ and the mc types, so it belongs
// inside this class.
#define KVL_OBSERVABLE(Command)                                                                               \
    grpc::Status Command##_Info(grpc::ServerContext* context, const fw::CommandExecutionUUID* uuid,           \
                                grpc::ServerWriter<fw::ExecutionInfo>* writer) override                       \
    {                                                                                                         \
        return followExecution(s_, context, uuid, f_, #Command, writer);                                     \
    }                                                                                                         \
    grpc::Status Command##_Result(grpc::ServerContext*, const fw::CommandExecutionUUID* uuid,                 \
                                  mc::Command##_Responses* responses) override                               \
    {                                                                                                         \
        return executionResult(s_, uuid, f_, #Command, responses);                                           \
    }

// Offers two kinds of command. Motions with an end go through motion, which starts an execution
// and confirms it while the movement goes on. Continuous flow and the stops go through command and
// finish with the library call; they then interrupt the executions whose motion they have ended.
class MotionControllerImpl final : public mc::MotionController::Service, PumpFeature {
public:
    explicit MotionControllerImpl(Shared& s) : PumpFeature(s, "MotionController") {}

    grpc::Status DoseVolume(grpc::ServerContext* context, const mc::DoseVolume_Parameters* p,
                            fw::CommandConfirmation* confirmation) override
    {
        // The start level must already be in m when the start function runs, since the target is
        // counted from it: a dose of 2 from level 10 gives target 8.
        return motion(context, confirmation, "DoseVolume", [&] { return convert::dose(*p, units()); },
                      [this](const convert::Move& a, Motion& m, std::string& out) {
                          // A dispensed volume lowers the level.
                          return toAmount<mc::DoseVolume_Responses>(
                              &B::KVL_DoseVolume, a, m, out, [&](double volume) { return m.startLevel - volume; },
                              &mc::DoseVolume_Responses::mutable_volume);
                      });
    }
    KVL_OBSERVABLE(DoseVolume)

    grpc::Status SetSyringeLevel(grpc::ServerContext* context, const mc::SetSyringeLevel_Parameters* p,
                                 fw::CommandConfirmation* confirmation) override
    {
        return motion(context, confirmation, "SetSyringeLevel", [&] { return convert::level(*p, units()); },
                      [this](const convert::Move& a, Motion& m, std::string& out) {
                          // The amount is itself a level here, so the target is the amount just as
                          // the library left it, whatever the syringe held before.
                          return toAmount<mc::SetSyringeLevel_Responses>(
                              &B::KVL_SetSyringeLevel, a, m, out, [](double level) { return level; },
                              &mc::SetSyringeLevel_Responses::mutable_level);
                      });
    }
    KVL_OBSERVABLE(SetSyringeLevel)

    grpc::Status EmptySyringe(grpc::ServerContext* context, const mc::EmptySyringe_Parameters* p,
                              fw::CommandConfirmation* confirmation) override
    {
        return motion(context, confirmation, "EmptySyringe", [&] { return convert::empty(*p, units()); },
                      [this](const convert::Move& a, Motion& m, std::string& out) {
                          // The way is given by its end: the unit's minimum level becomes the
                          // target.
                          return toEnd<mc::EmptySyringe_Responses>(&B::KVL_EmptySyringe, &B::KVL_GetSyringeLevelMin,
                                                                   a, m, out);
                      });
    }
    KVL_OBSERVABLE(EmptySyringe)

    grpc::Status RefillSyringe(grpc::ServerContext* context, const mc::RefillSyringe_Parameters* p,
                               fw::CommandConfirmation* confirmation) override
    {
        return motion(context, confirmation, "RefillSyringe", [&] { return convert::refill(*p, units()); },
                      [this](const convert::Move& a, Motion& m, std::string& out) {
                          // Mirrors EmptySyringe, with the maximum level as the target.
                          return toEnd<mc::RefillSyringe_Responses>(&B::KVL_RefillSyringe, &B::KVL_GetSyringeLevelMax,
                                                                    a, m, out);
                      });
    }
    KVL_OBSERVABLE(RefillSyringe)

    grpc::Status Calibrate(grpc::ServerContext* context, const mc::Calibrate_Parameters* p,
                           fw::CommandConfirmation* confirmation) override
    {
        // The conversion gives a bare unit number, while motion reads a.unit. Wrapping it in Home
        // supplies that member; the 0 fills the method field, which this start function does not
        // use.
        return motion(
            context, confirmation, "Calibrate", [&] { return convert::Home{convert::calibrate(*p, units()), 0}; },
            [this](const convert::Home& a, Motion& m, std::string& out) {
                // The reference run ends at the empty end of the stroke: level 0.
                m.hasTarget = true;
                // Set before the call, so the target is in place when the run begins. The true at
                // the end of the argument list marks the motion as a calibration for startMotion.
                m.target = 0;
                // The response has no fields to fill, but is still serialized, as in the other
                // motions.
                out = mc::Calibrate_Responses().SerializeAsString();
                return s_.pumps.call(&B::KVL_Calibrate, a.unit);
            },
            true);
    }
    KVL_OBSERVABLE(Calibrate)

    grpc::Status FindHome(grpc::ServerContext* context, const mc::FindHome_Parameters* p,
                          fw::CommandConfirmation* confirmation) override
    {
        // Sets no target, unlike the other motions: the start function ignores its Motion, so
        // nothing here tells at which level the run ends.
        return motion(context, confirmation, "FindHome", [&] { return convert::findHome(*p, units()); },
                      [this](const convert::Home& a, Motion&, std::string& out) {
                          out = mc::FindHome_Responses().SerializeAsString();
                          return s_.pumps.call(&B::KVL_FindHome, a.unit, a.method);
                      });
    }
    KVL_OBSERVABLE(FindHome)

    grpc::Status GenerateFlow(grpc::ServerContext* context, const mc::GenerateFlow_Parameters* p,
                              mc::GenerateFlow_Responses* response) override
    {
        return command(context, [&] {
            const auto a = convert::generateFlow(*p, units());
            return [this, a, response] {
                // A copy, because the library takes a pointer and may change the flow. The
                // response carries the value it left, which can differ from the one asked for.
                double flow = a.value;
                check("GenerateFlow", s_.pumps.call(&B::KVL_GenerateFlow, a.unit, &flow));
                // Done only after the library has accepted the flow. If the call fails, check
                // throws first and the running motion's execution goes on undisturbed.
                s_.pumps.interruptMotions(a.unit, "A continuous flow of dosing unit " + std::to_string(a.unit) +
                                                      " replaced this motion before it reached its target.");
                response->mutable_flow()->set_value(flow);
            };
        });
    }

    grpc::Status Stop(grpc::ServerContext* context, const mc::Stop_Parameters* p, mc::Stop_Responses*) override
    {
        return command(context, [&] {
            const int32_t unit = convert::stop(*p, units());
            return [this, unit] {
                check("Stop", s_.pumps.call(&B::KVL_Stop, unit));
                // The execution would otherwise go on waiting for a target that the stopped unit
                // will not reach.
                s_.pumps.interruptMotions(unit, "Stopped by Stop before it reached its target.");
            };
        });
    }

    grpc::Status StopAllUnits(grpc::ServerContext* context, const mc::StopAllUnits_Parameters*,
                              mc::StopAllUnits_Responses*) override
    {
        // There are no parameters to convert, so prepare just returns the work. The lock is still
        // checked, as for the other commands.
        return command(context, [&] {
            return [this] {
                check("StopAllUnits", s_.pumps.call(&B::KVL_StopAllUnits));
                // The -1 stands where a unit number would, as this stop concerns all units.
                s_.pumps.interruptMotions(-1, "Stopped by Stop All Units before it reached its target.");
            };
        });
    }

private:
    // An observable motion: the parameters converted (a validation error ends the call at once),
    // the lock checked, then the execution started and confirmed.
    template <typename Convert, typename Start>
    grpc::Status motion(grpc::ServerContext* context, fw::CommandConfirmation* confirmation, const char* command,
                        Convert convert, Start start, bool calibration = false)
    {
        // Unlike command, this does not call run: startMotion takes the start function and sees to
        // its execution. That function returns the library's raw result instead of calling check,
        // so a refused start is left for startMotion to judge.
        return serve([&] {
            const auto a = convert();
            s_.lock.check(*context);
            // The converted parameters and the start function are copied into the lambda, so it
            // does not depend on this call's locals. The unit number and the calibration flag are
            // passed separately because startMotion cannot see into the lambda.
            confirm(s_.pumps.startMotion(f_, command, a.unit, calibration,
                                         [a, start](Motion& m, std::string& out) { return start(a, m, out); }),
                    confirmation);
        });
    }

    // A motion by an amount (a volume, a level) at a flow, both of which the library may change: the
    // target level follows from the amount it left, and the responses carry both.
    template <typename Responses, typename Move, typename Target>
    int32_t toAmount(Move move, const convert::Move& a, Motion& m, std::string& out, Target target,
                     fw::Real* (Responses::*amountField)())
    {
        // Copies, since the parameters are const and the library writes back through the pointers.
        double amount = a.amount, flow = a.flow;
        const int32_t r = s_.pumps.call(move, a.unit, &amount, &flow);
        m.hasTarget = true;
        // Must follow the call, because it uses the amount as the library left it. If a dose of
        // 2.5 from level 10 is changed to 2.4, the target is 7.6 and the response says 2.4; with
        // the requested amount the target would be 7.5, a level the syringe never reaches.
        m.target = target(amount);
        // The amount's field has a different name in each response type, so the caller passes the
        // accessor as a member pointer: mutable_volume for a dose, mutable_level for a level.
        Responses x;
        (x.*amountField)()->set_value(amount);
        x.mutable_flow()->set_value(flow);
        out = x.SerializeAsString();
        // Returned unchecked: target and response are filled in either case, and the result tells
        // whether they count.
        return r;
    }

    // A motion to one end of the stroke. There is no amount, so the target comes from the
    // library's level limit and only the flow can be changed by it.
    template <typename Responses, typename Move, typename Level>
    int32_t toEnd(Move move, Level end, const convert::Move& a, Motion& m, std::string& out)
    {
        double target = 0;
        // The limit only helps to follow the motion, so a failed query does not stop it: hasTarget
        // is then left unset and the move is started all the same.
        if (s_.pumps.call(end, a.unit, &target) == 0) {
            m.hasTarget = true;
            m.target = target;
        }
        double flow = a.flow;
        // The flow is handed over by pointer and read again below, so the response carries the one
        // actually used.
        const int32_t r = s_.pumps.call(move, a.unit, &flow);
        Responses x;
        x.mutable_flow()->set_value(flow);
        out = x.SerializeAsString();
        return r;
    }
};

// Switches the drives and reports their states. The three commands share unitCommand and differ in
// converter and library function; the states come from the same readings as the live values.
class DriveControllerImpl final : public dc::DriveController::Service, PumpFeature {
public:
    explicit DriveControllerImpl(Shared& s) : PumpFeature(s, "DriveController") {}

    grpc::Status ClearFault(grpc::ServerContext* context, const dc::ClearFault_Parameters* p,
                            dc::ClearFault_Responses*) override
    {
        return unitCommand(context, "ClearFault", convert::clearFault, *p, &B::KVL_ClearFault);
    }
    grpc::Status SetOperational(grpc::ServerContext* context, const dc::SetOperational_Parameters* p,
                                dc::SetOperational_Responses*) override
    {
        return unitCommand(context, "SetOperational", convert::setOperational, *p, &B::KVL_SetOperational);
    }
    grpc::Status SetDisabled(grpc::ServerContext* context, const dc::SetDisabled_Parameters* p,
                             dc::SetDisabled_Responses*) override
    {
        return unitCommand(context, "SetDisabled", convert::setDisabled, *p, &B::KVL_SetDisabled);
    }

    grpc::Status Subscribe_DriveStates(grpc::ServerContext* context, const dc::Subscribe_DriveStates_Parameters*,
                                       grpc::ServerWriter<dc::Subscribe_DriveStates_Responses>* writer) override
    {
        return subscribe(context, writer, [](const UnitReading& u, dc::Subscribe_DriveStates_Responses& r) {
            auto& v = *r.add_drivestates();
            v.mutable_operational()->set_value(u.operational);
            v.mutable_infault()->set_value(u.inFault);
            v.mutable_faultcode()->set_value(u.faultCode);
            // The text is looked up only while the unit is in fault. Otherwise it is empty,
            // although the code field is still sent as read.
            v.mutable_faulttext()->set_value(u.inFault ? faultMeaning(u.faultCode) : std::string());
            v.mutable_calibrated()->set_value(u.calibrated);
        });
    }

private:
    // The common course of a command whose only parameter is a unit. The request is used by
    // reference, but only during the conversion; the work keeps the unit number, not the request.
    template <typename Convert, typename M, typename P>
    grpc::Status unitCommand(grpc::ServerContext* context, const char* name, Convert convert, const M& parameters,
                             P function)
    {
        return command(context, [&] {
            const int32_t unit = convert(parameters, units());
            return [this, unit, name, function] {
                check(name, s_.pumps.call(function, unit));
                // Of the three functions only disabling ends a motion, so the others leave the
                // executions alone. The comparison compiles only if the function passed has a type
                // comparable with that of KVL_SetDisabled.
                if (function == &B::KVL_SetDisabled)
                    s_.pumps.interruptMotions(unit, "The drive was disabled before the motion reached its target.");
            };
        });
    }
};

// Covers what surrounds the pumps. All its commands go through command and need the lock; the
// three for the valve share one helper, since each passes a unit and a switch.
class PeripheryControllerImpl final : public pc::PeripheryController::Service, PumpFeature {
public:
    explicit PeripheryControllerImpl(Shared& s) : PumpFeature(s, "PeripheryController") {}

    grpc::Status SetValveAutomatic(grpc::ServerContext* context, const pc::SetValveAutomatic_Parameters* p,
                                   pc::SetValveAutomatic_Responses*) override
    {
        return valve(context, "SetValveAutomatic", [&] { return convert::valveAutomatic(*p, units()); },
                     &B::KVL_SetValveAutomatic);
    }
    grpc::Status SetInvertedValveSwitching(grpc::ServerContext* context,
                                           const pc::SetInvertedValveSwitching_Parameters* p,
                                           pc::SetInvertedValveSwitching_Responses*) override
    {
        return valve(context, "SetInvertedValveSwitching", [&] { return convert::invertedValve(*p, units()); },
                     &B::KVL_SetInvertedValveSwitching);
    }
    grpc::Status SwitchValve(grpc::ServerContext* context, const pc::SwitchValve_Parameters* p,
                             pc::SwitchValve_Responses*) override
    {
        return valve(context, "SwitchValve", [&] { return convert::switchValve(*p, units()); }, &B::KVL_SwitchValve);
    }

    grpc::Status WriteDigitalOutputs(grpc::ServerContext* context, const pc::WriteDigitalOutputs_Parameters* p,
                                     pc::WriteDigitalOutputs_Responses*) override
    {
        return command(context, [&] {
            const auto a = convert::digitalOutputs(*p, units());
            return [this, a] { check("WriteDigitalOutputs", s_.pumps.call(&B::KVL_WriteDigOutputs, a.unit, a.word)); };
        });
    }

    grpc::Status StartFlowProfile(grpc::ServerContext* context, const pc::StartFlowProfile_Parameters* p,
                                  pc::StartFlowProfile_Responses*) override
    {
        // All rows are converted before the lock check, so an invalid row ends the call while the
        // library still holds its earlier profile.
        return command(context, [&] {
            const auto a = convert::flowProfile(*p, units());
            return [this, a] {
                const char* name = "StartFlowProfile";
                // Clear, add and start form one piece of work on the owner's thread, so no other
                // call can slip in between. Clearing first keeps rows of an earlier profile out of
                // this one.
                check(name, s_.pumps.call(&B::KVL_ClearFlowProfile, a.unit));
                // Rows go in list order. If one is refused, check throws and the profile is not
                // started; rows already added stay until the next StartFlowProfile clears them.
                for (const convert::ProfileRow& row : a.rows)
                    check(name, s_.pumps.call(&B::KVL_AddFlowProfileValue, a.unit, row.flow, row.timeUnit,
                                              row.duration, row.valve));
                check(name, s_.pumps.call(&B::KVL_StartFlowProfile, a.unit, a.firstRow, a.cycles));
                // Comes after the successful start, so a profile that fails to start does not end
                // a running motion's execution.
                s_.pumps.interruptMotions(a.unit, "A flow profile of dosing unit " + std::to_string(a.unit) +
                                                      " replaced this motion before it reached its target.");
            };
        });
    }

    grpc::Status ReadObjectDictionaryEntry(grpc::ServerContext* context,
                                           const pc::ReadObjectDictionaryEntry_Parameters* p,
                                           pc::ReadObjectDictionaryEntry_Responses* response) override
    {
        // Needs the lock although it only reads, because it goes through command like the writes.
        return command(context, [&] {
            const auto a = convert::readObject(*p, units());
            return [this, a, response] {
                int32_t value = 0;
                // The entry comes back through the pointer and the return value holds only the
                // error code. An entry of -5 is therefore a valid answer and not taken for a
                // failure.
                check("ReadObjectDictionaryEntry", s_.pumps.call(&B::KVL_ReadObjDicEntryInt, a.unit, &value, a.size,
                                                                 a.index, int32_t{a.subindex}));
                response->mutable_value()->set_value(value);
            };
        });
    }

    grpc::Status WriteObjectDictionaryEntry(grpc::ServerContext* context,
                                            const pc::WriteObjectDictionaryEntry_Parameters* p,
                                            pc::WriteObjectDictionaryEntry_Responses*) override
    {
        return command(context, [&] {
            const auto a = convert::writeObject(*p, units());
            return [this, a] {
                // The value is passed directly here, where reading passes a pointer; unit, value,
                // size, index and subindex keep the same order.
                check("WriteObjectDictionaryEntry",
                      s_.pumps.call(&B::KVL_WriteObjDicEntryInt, a.unit, a.value, a.size, a.index, a.subindex));
            };
        });
    }

private:
    // Serves the valve commands whose parameters come down to a unit and an on flag. The converter
    // is passed in ready to call, with its request already bound.
    template <typename Convert, typename P>
    grpc::Status valve(grpc::ServerContext* context, const char* name, Convert convert, P function)
    {
        return command(context, [&] {
            const auto a = convert();
            return [this, a, name, function] {
                // The library takes the switch as a byte, so the flag is written out as 1 or 0.
                check(name, s_.pumps.call(function, a.unit, static_cast<uint8_t>(a.on ? 1 : 0)));
            };
        });
    }
};

}  // namespace

// Builds the four services and gives their ownership to the caller. A gRPC server does not own the
// services registered with it, so the list has to live as long as the server, and shared as long
// as the list.
std::vector<std::unique_ptr<grpc::Service>> pumpServices(Shared& shared)
{
    std::vector<std::unique_ptr<grpc::Service>> list;
    list.push_back(std::make_unique<DosingUnitServiceImpl>(shared));
    list.push_back(std::make_unique<MotionControllerImpl>(shared));
    list.push_back(std::make_unique<DriveControllerImpl>(shared));
    list.push_back(std::make_unique<PeripheryControllerImpl>(shared));
    return list;
}

}  // namespace kvlsila
