// The standard's features: SiLAService, CancelController, SimulationController, LockController;
// and the execution info and results of observable commands, as every feature serves them.
#include "sila/services.h"

#include "CancelController.grpc.pb.h"
#include "LockController.grpc.pb.h"
#include "SiLAService.grpc.pb.h"
#include "SimulationController.grpc.pb.h"
#include "sila/convert.h"

namespace kvlsila {

namespace {

namespace ss = sila2::org::silastandard::core::silaservice::v1;
namespace cc = sila2::org::silastandard::core::commands::cancelcontroller::v1;
namespace sc = sila2::org::silastandard::core::simulationcontroller::v1;
namespace lc = sila2::org::silastandard::core::lockcontroller::v1;
using convert::present;

// SiLAService takes no metadata at all.
void noMetadata(const grpc::ServerContext* context)
{
    // Only keys with the SiLA prefix are refused, so ordinary gRPC headers such as user-agent
    // pass. The key is a view without a terminating null, hence the string built from its data and
    // size.
    for (const auto& [key, value] : context->client_metadata())
        if (key.starts_with("sila-"))
            throw frameworkError(FrameworkError::NO_METADATA_ALLOWED,
                                 "SiLAService calls take no SiLA client metadata (got " +
                                     std::string(key.data(), key.size()) + ").");
}

// Shared body of the getters that answer one string. The field argument points to the generated
// mutable_ accessor of the response type, so one template serves them all; the value is written
// only after the metadata check has passed.
template <typename R>
grpc::Status stringProperty(const grpc::ServerContext* context, R* response, fw::String* (R::*field)(),
                            const std::string& value)
{
    return serve([&] {
        noMetadata(context);
        (response->*field)()->set_value(value);
    });
}

// gRPC may run these methods on several threads at once, so whatever can change in the shared
// record needs its own guard; for the server name that is nameMutex. Nothing here checks the
// server lock: these calls stay open while the server is locked.
class SiLAServiceImpl final : public ss::SiLAService::Service {
public:
    explicit SiLAServiceImpl(Shared& s) : s_(s) {}

    grpc::Status GetFeatureDefinition(grpc::ServerContext* context, const ss::GetFeatureDefinition_Parameters* p,
                                      ss::GetFeatureDefinition_Responses* r) override
    {
        return serve([&] {
            noMetadata(context);
            const Feature& self = feature("SiLAService");
            const std::string fqi = convert::text(present(p->has_featureidentifier(), p->featureidentifier()),
                                                  {self, "GetFeatureDefinition", "FeatureIdentifier"}, 2048);
            // An unknown identifier gives a null pointer, which becomes the error the feature
            // itself defines, so a client can tell it from a malformed parameter.
            const Feature* f = featureByFqi(fqi);
            if (!f)
                throw definedError(self.errorFqi("UnimplementedFeature"),
                                   "The server does not implement the feature " + fqi + ".");
            r->mutable_featuredefinition()->set_value(f->definition);
        });
    }

    grpc::Status SetServerName(grpc::ServerContext* context, const ss::SetServerName_Parameters* p,
                               ss::SetServerName_Responses*) override
    {
        return serve([&] {
            noMetadata(context);
            const std::string name = convert::text(present(p->has_servername(), p->servername()),
                                                   {feature("SiLAService"), "SetServerName", "ServerName"}, 255);
            // Held over both steps, so that two renames at the same time cannot leave one name in
            // the state and the other in the announcement. The state comes first: if setName
            // throws, the announcement keeps the old name. A server running without discovery has
            // a null pointer here and only changes its state.
            std::lock_guard lock(s_.nameMutex);
            s_.state.setName(name);
            if (s_.discovery)
                s_.discovery->setServerName(s_.state.name());
        });
    }

    grpc::Status Get_ServerName(grpc::ServerContext* context, const ss::Get_ServerName_Parameters*,
                                ss::Get_ServerName_Responses* r) override
    {
        // Held until the name has been copied into the response, so a SetServerName on another
        // thread cannot change it halfway through.
        std::lock_guard lock(s_.nameMutex);
        return stringProperty(context, r, &ss::Get_ServerName_Responses::mutable_servername, s_.state.name());
    }
    grpc::Status Get_ServerType(grpc::ServerContext* context, const ss::Get_ServerType_Parameters*,
                                ss::Get_ServerType_Responses* r) override
    {
        return stringProperty(context, r, &ss::Get_ServerType_Responses::mutable_servertype, s_.identity.type);
    }
    grpc::Status Get_ServerUUID(grpc::ServerContext* context, const ss::Get_ServerUUID_Parameters*,
                                ss::Get_ServerUUID_Responses* r) override
    {
        return stringProperty(context, r, &ss::Get_ServerUUID_Responses::mutable_serveruuid, s_.state.uuid());
    }
    grpc::Status Get_ServerDescription(grpc::ServerContext* context, const ss::Get_ServerDescription_Parameters*,
                                       ss::Get_ServerDescription_Responses* r) override
    {
        return stringProperty(context, r, &ss::Get_ServerDescription_Responses::mutable_serverdescription,
                              s_.identity.description);
    }
    grpc::Status Get_ServerVersion(grpc::ServerContext* context, const ss::Get_ServerVersion_Parameters*,
                                   ss::Get_ServerVersion_Responses* r) override
    {
        return stringProperty(context, r, &ss::Get_ServerVersion_Responses::mutable_serverversion, s_.identity.version);
    }
    grpc::Status Get_ServerVendorURL(grpc::ServerContext* context, const ss::Get_ServerVendorURL_Parameters*,
                                     ss::Get_ServerVendorURL_Responses* r) override
    {
        return stringProperty(context, r, &ss::Get_ServerVendorURL_Responses::mutable_servervendorurl,
                              s_.identity.vendorUrl);
    }
    grpc::Status Get_ImplementedFeatures(grpc::ServerContext* context, const ss::Get_ImplementedFeatures_Parameters*,
                                         ss::Get_ImplementedFeatures_Responses* r) override
    {
        return serve([&] {
            noMetadata(context);
            // Sends the fully qualified identifiers, the form in which GetFeatureDefinition looks
            // a feature up, so a client can pass them straight back.
            for (const Feature& f : features())
                r->add_implementedfeatures()->set_value(f.fqi);
        });
    }

private:
    Shared& s_;
};

class CancelControllerImpl final : public cc::CancelController::Service {
public:
    explicit CancelControllerImpl(Shared& s) : s_(s) {}

    grpc::Status CancelCommand(grpc::ServerContext* context, const cc::CancelCommand_Parameters* p,
                               cc::CancelCommand_Responses*) override
    {
        return serve([&] {
            const Feature& self = feature("CancelController");
            // The parameter is converted before the lock is checked, so a call with a bad UUID
            // gets the parameter's error even when the server is locked.
            const std::string uuid = convert::text(present(p->has_commandexecutionuuid(), p->commandexecutionuuid()),
                                                   {self, "CancelCommand", "CommandExecutionUUID"}, 36);
            s_.lock.check(*context);
            // False covers both an unknown execution and one that has already finished, and the
            // client gets the same error for both. A stop that fails throws a Failure instead,
            // which serve() turns into the status.
            if (!s_.pumps.cancel(uuid))
                throw definedError(self.errorFqi("InvalidCommandExecutionUUID"),
                                   "No command with the execution UUID " + uuid + " is running.");
        });
    }

    grpc::Status CancelAll(grpc::ServerContext* context, const cc::CancelAll_Parameters*,
                           cc::CancelAll_Responses*) override
    {
        return serve([&] {
            s_.lock.check(*context);
            // Works on the UUIDs that were unfinished when the list was taken. The result of
            // cancel is ignored on purpose: a motion may reach its end between the listing and its
            // turn, and that is no error for this command.
            for (const std::string& uuid : s_.pumps.executions().unfinished())
                s_.pumps.cancel(uuid);
        });
    }

private:
    Shared& s_;
};

// The mode is settled by the library the server was started with. The two commands therefore
// switch nothing: they succeed when the wanted mode is already the current one and otherwise fail
// with the error defined for them, after the lock check.
class SimulationControllerImpl final : public sc::SimulationController::Service {
public:
    explicit SimulationControllerImpl(Shared& s) : s_(s) {}

    grpc::Status StartSimulationMode(grpc::ServerContext* context, const sc::StartSimulationMode_Parameters*,
                                     sc::StartSimulationMode_Responses*) override
    {
        return serve([&] {
            s_.lock.check(*context);
            if (!s_.pumps.simulated())
                throw definedError(feature("SimulationController").errorFqi("StartSimulationModeFailed"),
                                   "The server drives real pumps; start it with the simulated pump library to simulate.");
        });
    }

    grpc::Status StartRealMode(grpc::ServerContext* context, const sc::StartRealMode_Parameters*,
                               sc::StartRealMode_Responses*) override
    {
        return serve([&] {
            s_.lock.check(*context);
            if (s_.pumps.simulated())
                throw definedError(feature("SimulationController").errorFqi("StartRealModeFailed"),
                                   "The server drives the simulated pumps; start it with the real pump library.");
        });
    }

    grpc::Status Get_SimulationMode(grpc::ServerContext*, const sc::Get_SimulationMode_Parameters*,
                                    sc::Get_SimulationMode_Responses* r) override
    {
        r->mutable_simulationmode()->set_value(s_.pumps.simulated());
        return grpc::Status::OK;
    }

private:
    Shared& s_;
};

// These commands do not call the lock check: the identifier arrives as a parameter and the lock
// itself judges it. Otherwise a client could not take or release the lock without already passing
// it.
class LockControllerImpl final : public lc::LockController::Service {
public:
    explicit LockControllerImpl(Shared& s) : s_(s) {}

    grpc::Status LockServer(grpc::ServerContext*, const lc::LockServer_Parameters* p,
                            lc::LockServer_Responses*) override
    {
        return serve([&] {
            const Feature& self = feature("LockController");
            const std::string id = convert::text(present(p->has_lockidentifier(), p->lockidentifier()),
                                                 {self, "LockServer", "LockIdentifier"}, 4096);
            // The lower bound of 0 keeps negative timeouts away from the lock.
            const int64_t timeout = convert::integer(present(p->has_timeout(), p->timeout()),
                                                     {self, "LockServer", "Timeout"}, 0, INT64_MAX);
            s_.lock.lock(id, timeout);
        });
    }

    grpc::Status UnlockServer(grpc::ServerContext*, const lc::UnlockServer_Parameters* p,
                              lc::UnlockServer_Responses*) override
    {
        return serve([&] {
            const std::string id = convert::text(present(p->has_lockidentifier(), p->lockidentifier()),
                                                 {feature("LockController"), "UnlockServer", "LockIdentifier"}, 4096);
            s_.lock.unlock(id);
        });
    }

    grpc::Status Get_IsLocked(grpc::ServerContext*, const lc::Get_IsLocked_Parameters*,
                              lc::Get_IsLocked_Responses* r) override
    {
        r->mutable_islocked()->set_value(s_.lock.locked());
        return grpc::Status::OK;
    }

    // Tells clients which calls need the lock identifier as metadata. The list is kept by hand and
    // must agree with the handlers that call lock.check: a feature whose commands start checking
    // the lock has to be named here too, or clients will not know to send the identifier.
    grpc::Status Get_FCPAffectedByMetadata_LockIdentifier(
        grpc::ServerContext*, const lc::Get_FCPAffectedByMetadata_LockIdentifier_Parameters*,
        lc::Get_FCPAffectedByMetadata_LockIdentifier_Responses* r) override
    {
        // The commands of these features; their properties stay open to every client.
        for (const char* id : {"DosingUnitService", "MotionController", "DriveController", "PeripheryController",
                               "CancelController", "SimulationController"})
            for (const CommandDefinition& c : feature(id).commands)
                r->add_affectedcalls()->set_value(feature(id).commandFqi(c.identifier));
        return grpc::Status::OK;
    }

private:
    Shared& s_;
};

// Splits seconds into the whole part and the nanoseconds of the rest: 2.25 becomes 2 s and
// 250000000 ns. Both casts cut off rather than round, so the nanoseconds stay below one second.
fw::Duration duration(double seconds)
{
    fw::Duration d;
    // A time already past, such as an expiry that went by a moment ago, counts as zero; the
    // message would otherwise carry a negative duration.
    seconds = std::max(seconds, 0.0);
    d.set_seconds(static_cast<int64_t>(seconds));
    d.set_nanos(static_cast<int32_t>((seconds - static_cast<double>(d.seconds())) * 1e9));
    return d;
}

// Builds the message from a copy of the execution. The lifetime is worked out anew from the expiry
// on each call, so for an unchanged expiry it shrinks from one message to the next.
fw::ExecutionInfo info(const Execution& e)
{
    fw::ExecutionInfo i;
    // A plain cast: the values of Status must stay equal to those of the protocol's CommandStatus,
    // so neither may be renumbered alone.
    i.set_commandstatus(static_cast<fw::ExecutionInfo::CommandStatus>(e.status));
    i.mutable_progressinfo()->set_value(e.progress);
    // Without an estimate the field stays unset, which a client can tell from an estimate of zero.
    if (e.remainingSeconds)
        *i.mutable_estimatedremainingtime() = duration(*e.remainingSeconds);
    *i.mutable_updatedlifetimeofexecution() =
        duration(std::chrono::duration<double>(e.expiry - Clock::now()).count());
    return i;
}

// Empties the result when the execution belongs to another feature or command. A UUID used with
// the wrong command thus looks exactly like an unknown one, and callers have a single case to
// test. An empty input stays empty.
std::optional<Execution> ofCommand(std::optional<Execution> e, const Feature& feature, const std::string& command)
{
    if (e && (e->feature != feature.identifier || e->command != command))
        return std::nullopt;
    return e;
}

// Being noreturn, it lets callers use the execution after their test without an else branch.
[[noreturn]] void invalidUuid(const std::string& uuid)
{
    throw frameworkError(FrameworkError::INVALID_COMMAND_EXECUTION_UUID,
                         "No execution of this command has the UUID " + uuid + ".");
}

}  // namespace

// Announces the full lifetime at the start of a command; the execution info later reports what is
// left of it.
void confirm(const std::string& uuid, fw::CommandConfirmation* confirmation)
{
    confirmation->mutable_commandexecutionuuid()->set_value(uuid);
    *confirmation->mutable_lifetimeofexecution() =
        duration(static_cast<double>(std::chrono::seconds(Executions::kLifetime).count()));
}

grpc::Status followExecution(Shared& shared, grpc::ServerContext* context, const fw::CommandExecutionUUID* uuid,
                             const Feature& feature, const std::string& command,
                             grpc::ServerWriter<fw::ExecutionInfo>* writer)
{
    return serve([&] {
        // The owner of the UUID is checked only here. The later waits use the same UUID, so its
        // feature and command need no second look.
        std::optional<Execution> e = ofCommand(shared.pumps.executions().get(uuid->value()), feature, command);
        if (!e)
            invalidUuid(uuid->value());
        // The state as it is now, then every change until it finishes or the client leaves.
        for (;;) {
            // Writing comes before the test for the end, so the final state is sent as the last
            // message. A failed write means the stream is broken, and following stops as well.
            if (!writer->Write(info(*e)) || e->finished())
                return;
            // Kept apart because the wait below replaces e. With 3 seen, a wait that comes back
            // with version 3 was only a timeout and writes nothing; version 4 leaves the inner
            // loop and is sent.
            const uint64_t seen = e->version;
            do {
                if (context->IsCancelled())
                    return;
                // The wait is cut into half seconds so that the cancellation test above gets its
                // turn: a client that left during a long motion without changes frees this thread
                // after about that time.
                e = shared.pumps.executions().waitChange(uuid->value(), seen, std::chrono::milliseconds(500));
                if (!e)
                    return;  // expired, or the server stops
            } while (e->version == seen);
        }
    });
}

// Answers at once and does not wait for the end. The tests go from the unknown UUID over the
// unfinished execution to the failed one, so the responses are read only from an execution that
// finished without error.
grpc::Status executionResult(Shared& shared, const fw::CommandExecutionUUID* uuid, const Feature& feature,
                             const std::string& command, google::protobuf::Message* responses)
{
    return serve([&] {
        const std::optional<Execution> e = ofCommand(shared.pumps.executions().get(uuid->value()), feature, command);
        if (!e)
            invalidUuid(uuid->value());
        if (!e->finished())
            throw frameworkError(FrameworkError::COMMAND_EXECUTION_NOT_FINISHED,
                                 "The command has not finished yet: follow its execution info.");
        // The error stored when the execution ended is thrown again, so serve() reports it as if
        // the command had just failed.
        if (e->status == Status::finishedWithError)
            throw Failure(e->error);
        // The execution holds its responses as serialized bytes, which lets one function serve
        // commands with different response types. The caller must pass the message type that the
        // command's start serialized.
        responses->ParseFromString(e->responses);
    });
}

// The caller owns the services and must keep them as long as the gRPC server, which is given only
// plain pointers. Each one refers to shared, which has to live at least as long.
std::vector<std::unique_ptr<grpc::Service>> coreServices(Shared& shared)
{
    std::vector<std::unique_ptr<grpc::Service>> list;
    list.push_back(std::make_unique<SiLAServiceImpl>(shared));
    list.push_back(std::make_unique<CancelControllerImpl>(shared));
    list.push_back(std::make_unique<SimulationControllerImpl>(shared));
    list.push_back(std::make_unique<LockControllerImpl>(shared));
    return list;
}

}  // namespace kvlsila
