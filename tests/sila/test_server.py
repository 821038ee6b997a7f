"""A lab orchestrator against kolvane-sila: it knows only the standard and the server's .proto files."""

import json
import math
import os
import re
import stat
import sys
import subprocess
import threading
import time
import xml.etree.ElementTree as ET
from pathlib import Path

import grpc
import pytest

from conftest import build_path, failing, sila_error, start_server, until

import SiLAFramework_pb2 as fw
import SiLAService_pb2 as ss
import SiLAService_pb2_grpc as ssg
import CancelController_pb2 as cc
import CancelController_pb2_grpc as ccg
import LockController_pb2 as lc
import LockController_pb2_grpc as lcg
import SimulationController_pb2 as sc
import SimulationController_pb2_grpc as scg
import DosingUnitService_pb2 as du
import DosingUnitService_pb2_grpc as dug
import MotionController_pb2 as mc
import MotionController_pb2_grpc as mcg
import DriveController_pb2 as dc
import DriveController_pb2_grpc as dcg
import PeripheryController_pb2 as pc
import PeripheryController_pb2_grpc as pcg

NS = "{http://www.sila-standard.org}"
MOTION = "org.example.kolvane/pumps/MotionController/v1"
Status = fw.ExecutionInfo.CommandStatus


def I(v):
    return fw.Integer(value=v)


def R(v):
    return fw.Real(value=v)


def follow(info_call, uuid):
    """Every execution info of a command to its end."""
    return list(info_call(fw.CommandExecutionUUID(value=uuid)))


def levels(channel):
    stream = dug.DosingUnitServiceStub(channel).Subscribe_LiveValues(du.Subscribe_LiveValues_Parameters())
    try:
        return [v.Level.value for v in next(stream).LiveValues]
    finally:
        stream.cancel()


def dose(channel, unit, volume, flow, metadata=None):
    return mcg.MotionControllerStub(channel).DoseVolume(
        mc.DoseVolume_Parameters(DosingUnit=I(unit), Volume=R(volume), Flow=R(flow)), metadata=metadata
    ).commandExecutionUUID.value


# ---- the server itself: its identity, its certificate, its state


def test_service_properties_match_their_patterns(channel, server):
    s = ssg.SiLAServiceStub(channel)
    empty = {name: getattr(ss, f"Get_{name}_Parameters")() for name in
             ("ServerName", "ServerType", "ServerUUID", "ServerDescription", "ServerVersion", "ServerVendorURL")}
    value = {name: getattr(getattr(s, f"Get_{name}")(p), name).value for name, p in empty.items()}
    assert re.fullmatch(r"[A-Z][a-zA-Z0-9]*", value["ServerType"])
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", value["ServerUUID"])
    assert re.fullmatch(r"(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(\.(0|[1-9][0-9]*))?(_[_a-zA-Z0-9]+)?", value["ServerVersion"])
    assert re.fullmatch(r"https?://.+", value["ServerVendorURL"])
    assert 0 < len(value["ServerName"]) <= 255 and value["ServerDescription"]


def test_certificate_names_the_server_and_the_key_is_private(channel, server):
    uuid = ssg.SiLAServiceStub(channel).Get_ServerUUID(ss.Get_ServerUUID_Parameters()).ServerUUID.value
    text = subprocess.run(["openssl", "x509", "-noout", "-subject"], input=server.certificate, capture_output=True,
                          check=True).stdout.decode()
    assert re.search(r"CN\s*=\s*SiLA2", text)
    der = subprocess.run(["openssl", "x509", "-outform", "DER"], input=server.certificate, capture_output=True,
                         check=True).stdout
    # The extension 1.3.6.1.4.1.58583 holds the UUID's ASCII text.
    assert bytes.fromhex("06082b0601040183c957") + b"\x04\x24" + uuid.encode() in der
    assert stat.S_IMODE((server.state / "key.pem").stat().st_mode) == 0o600


def test_uuid_and_name_survive_a_restart(tmp_path, server_env):
    state = tmp_path / "state"
    first = start_server(state, "--no-discovery", env=server_env)
    with first.channel() as c:
        s = ssg.SiLAServiceStub(c)
        uuid = s.Get_ServerUUID(ss.Get_ServerUUID_Parameters()).ServerUUID.value
        s.SetServerName(ss.SetServerName_Parameters(ServerName=fw.String(value="Pumpen Labor 3 µl")))
        too_long = failing(s.SetServerName, ss.SetServerName_Parameters(ServerName=fw.String(value="x" * 256)))
        assert too_long.validationError.parameter == "org.silastandard/core/SiLAService/v1/Command/SetServerName/Parameter/ServerName"
    certificate = first.certificate
    assert first.stop() == 0
    second = start_server(state, "--no-discovery", env=server_env)
    try:
        assert second.certificate == certificate
        with second.channel() as c:
            s = ssg.SiLAServiceStub(c)
            assert s.Get_ServerUUID(ss.Get_ServerUUID_Parameters()).ServerUUID.value == uuid
            assert s.Get_ServerName(ss.Get_ServerName_Parameters()).ServerName.value == "Pumpen Labor 3 µl"
    finally:
        second.stop()


def test_a_key_others_can_read_is_refused(tmp_path, server_env):
    state = tmp_path / "state"
    start_server(state, "--no-discovery", env=server_env).stop()
    os.chmod(state / "key.pem", 0o644)
    done = subprocess.run([build_path("KOLVANE_SILA_SERVER"), "--port", "0", "--state-dir", str(state), "--no-discovery"],
                          capture_output=True, text=True, env=server_env, timeout=30)
    assert done.returncode != 0
    assert "key.pem" in done.stderr and "refused" in done.stderr


def test_insecure_says_so(tmp_path, server_env):
    s = start_server(tmp_path / "state", "--no-discovery", "--insecure", env=server_env)
    try:
        with grpc.insecure_channel(f"localhost:{s.port}") as c:
            assert ssg.SiLAServiceStub(c).Get_ServerType(ss.Get_ServerType_Parameters()).ServerType.value
    finally:
        s.stop()
    assert "WARNING: --insecure" in s.process.stderr.read()
    assert not (tmp_path / "state" / "key.pem").exists()


def test_every_feature_definition_parses(channel):
    s = ssg.SiLAServiceStub(channel)
    implemented = [f.value for f in s.Get_ImplementedFeatures(ss.Get_ImplementedFeatures_Parameters()).ImplementedFeatures]
    assert "org.silastandard/core/SiLAService/v1" in implemented and MOTION in implemented
    source = Path(build_path("KOLVANE_SILA_SOURCE")) / "features"
    for fqi in implemented:
        text = s.GetFeatureDefinition(ss.GetFeatureDefinition_Parameters(FeatureIdentifier=fw.String(value=fqi))).FeatureDefinition.value
        root = ET.fromstring(text.encode())
        assert root.tag == NS + "Feature"
        ident = root.find(NS + "Identifier").text
        major = root.get("FeatureVersion").split(".")[0]
        assert f"{root.get('Originator')}/{root.get('Category')}/{ident}/v{major}" == fqi
        assert (source / f"{ident}-v{major}_0.sila.xml").read_text() == text
    error = failing(s.GetFeatureDefinition,
                    ss.GetFeatureDefinition_Parameters(FeatureIdentifier=fw.String(value="org.example/none/Nothing/v1")))
    assert error.definedExecutionError.errorIdentifier == \
        "org.silastandard/core/SiLAService/v1/DefinedExecutionError/UnimplementedFeature"


def test_simulation_mode_is_true_for_the_simulator(channel):
    s = scg.SimulationControllerStub(channel)
    assert s.Get_SimulationMode(sc.Get_SimulationMode_Parameters()).SimulationMode.value
    s.StartSimulationMode(sc.StartSimulationMode_Parameters())
    error = failing(s.StartRealMode, sc.StartRealMode_Parameters())
    assert error.definedExecutionError.errorIdentifier.endswith("/SimulationController/v1/DefinedExecutionError/StartRealModeFailed")


# ---- observable commands


def test_dose_runs_to_its_end_and_the_level_falls_by_its_volume(channel):
    m = mcg.MotionControllerStub(channel)
    before = levels(channel)[0]
    uuid = dose(channel, 0, 1.0, 40.0)
    infos = follow(m.DoseVolume_Info, uuid)
    statuses = [i.commandStatus for i in infos]
    assert statuses == sorted(statuses), "a status moved back"
    assert statuses[-1] == Status.finishedSuccessfully and Status.running in statuses
    progress = [i.progressInfo.value for i in infos]
    assert progress == sorted(progress) and progress[-1] == 1.0
    assert any(i.HasField("estimatedRemainingTime") and i.estimatedRemainingTime.seconds + i.estimatedRemainingTime.nanos > 0
               for i in infos)
    lifetimes = [i.updatedLifetimeOfExecution.seconds for i in infos]
    assert min(lifetimes) > 0
    result = m.DoseVolume_Result(fw.CommandExecutionUUID(value=uuid))
    assert result.Volume.value == pytest.approx(1.0) and result.Flow.value == pytest.approx(40.0)
    assert levels(channel)[0] == pytest.approx(before - 1.0, abs=1e-3)


def test_early_result_and_unknown_uuids_are_framework_errors(channel):
    m = mcg.MotionControllerStub(channel)
    uuid = dose(channel, 0, 1.0, 20.0)
    early = failing(m.DoseVolume_Result, fw.CommandExecutionUUID(value=uuid))
    assert early.frameworkError.errorType == fw.FrameworkError.COMMAND_EXECUTION_NOT_FINISHED
    for call in (m.DoseVolume_Result, m.Calibrate_Result):  # another command's UUID is no UUID of its
        unknown = failing(call, fw.CommandExecutionUUID(value="00000000-0000-4000-8000-000000000000" if call is m.DoseVolume_Result else uuid))
        assert unknown.frameworkError.errorType == fw.FrameworkError.INVALID_COMMAND_EXECUTION_UUID
    with pytest.raises(grpc.RpcError) as info:
        list(m.DoseVolume_Info(fw.CommandExecutionUUID(value="nonsense")))
    assert sila_error(info.value).frameworkError.errorType == fw.FrameworkError.INVALID_COMMAND_EXECUTION_UUID
    follow(m.DoseVolume_Info, uuid)


def test_a_command_runs_on_when_its_client_leaves(server):
    with server.channel() as first:
        before = levels(first)[0]
        uuid = dose(first, 0, 0.5, 20.0)
    with server.channel() as second:
        infos = follow(mcg.MotionControllerStub(second).DoseVolume_Info, uuid)
        assert infos[-1].commandStatus == Status.finishedSuccessfully
        assert levels(second)[0] == pytest.approx(before - 0.5, abs=1e-3)


def test_library_refusals_are_defined_errors(channel):
    dcg.DriveControllerStub(channel).SetDisabled(dc.SetDisabled_Parameters(DosingUnit=I(1)))
    m = mcg.MotionControllerStub(channel)
    uuid = dose(channel, 1, 0.1, 1.0)
    assert follow(m.DoseVolume_Info, uuid)[-1].commandStatus == Status.finishedWithError
    error = failing(m.DoseVolume_Result, fw.CommandExecutionUUID(value=uuid))
    assert error.definedExecutionError.errorIdentifier == MOTION + "/DefinedExecutionError/UnitDisabled"
    assert "disabled" in error.definedExecutionError.message
    # An unobservable command answers at once; the object dictionary's own refusal.
    p = pcg.PeripheryControllerStub(channel)
    error = failing(p.ReadObjectDictionaryEntry, pc.ReadObjectDictionaryEntry_Parameters(
        DosingUnit=I(0), Index=I(0x5555), Subindex=I(0), Size=I(2)))
    assert error.definedExecutionError.errorIdentifier.endswith("/PeripheryController/v1/DefinedExecutionError/ObjectNotFound")


@pytest.mark.parametrize("parameters, parameter", [
    (dict(DosingUnit=I(0), Volume=R(math.nan), Flow=R(1)), "Volume"),
    (dict(DosingUnit=I(0), Volume=R(-1), Flow=R(1)), "Volume"),
    (dict(DosingUnit=I(0), Volume=R(1), Flow=R(math.inf)), "Flow"),
    (dict(DosingUnit=I(0), Volume=R(1), Flow=R(0)), "Flow"),
    (dict(DosingUnit=I(3), Volume=R(1), Flow=R(1)), "DosingUnit"),
    (dict(DosingUnit=I(-1), Volume=R(1), Flow=R(1)), "DosingUnit"),
    (dict(Volume=R(1), Flow=R(1)), "DosingUnit"),
])
def test_bad_parameters_are_validation_errors_and_never_reach_the_library(tmp_path, server_env, parameters, parameter):
    trace = tmp_path / "calls.jsonl"
    env = dict(server_env, KOLVANE_TRACE_FILE=str(trace), KOLVANE_TRACE_TARGET=build_path("KOLVANE_TEST_SIMULATOR"))
    s = start_server(tmp_path / "state", "--no-discovery", env=env, library=build_path("KOLVANE_TEST_TRACE"))
    try:
        with s.channel() as c:
            error = failing(mcg.MotionControllerStub(c).DoseVolume, mc.DoseVolume_Parameters(**parameters))
    finally:
        s.stop()
    assert error.validationError.parameter == f"{MOTION}/Command/DoseVolume/Parameter/{parameter}"
    assert error.validationError.message
    calls = [json.loads(line)["fn"] for line in trace.read_text().splitlines() if line.strip()]
    assert "KVL_GetSyringeLevelIs" in calls, "the trace recorded nothing"
    assert "KVL_DoseVolume" not in calls


def test_a_fault_during_the_motion_finishes_it_with_the_fault_code(channel):
    m = mcg.MotionControllerStub(channel)
    uuid = dose(channel, 0, 2.0, 10.0)
    time.sleep(0.5)
    # The simulator's test object raises a drive fault with the code written: a following error.
    pcg.PeripheryControllerStub(channel).WriteObjectDictionaryEntry(pc.WriteObjectDictionaryEntry_Parameters(
        DosingUnit=I(0), Index=I(0x2F01), Subindex=I(0), Size=I(2), Value=I(0x8611)))
    assert follow(m.DoseVolume_Info, uuid)[-1].commandStatus == Status.finishedWithError
    error = failing(m.DoseVolume_Result, fw.CommandExecutionUUID(value=uuid))
    assert error.definedExecutionError.errorIdentifier == MOTION + "/DefinedExecutionError/DriveFault"
    assert "0x8611" in error.definedExecutionError.message and "following error" in error.definedExecutionError.message
    states = next(dcg.DriveControllerStub(channel).Subscribe_DriveStates(dc.Subscribe_DriveStates_Parameters()))
    assert states.DriveStates[0].InFault.value and states.DriveStates[0].FaultCode.value == 0x8611


def test_cancel_stops_the_motion_on_its_ramp(channel):
    m = mcg.MotionControllerStub(channel)
    before = levels(channel)[0]
    uuid = dose(channel, 0, 5.0, 10.0)
    assert until(lambda: levels(channel)[0] < before - 0.05)
    ccg.CancelControllerStub(channel).CancelCommand(cc.CancelCommand_Parameters(CommandExecutionUUID=fw.String(value=uuid)))
    assert follow(m.DoseVolume_Info, uuid)[-1].commandStatus == Status.finishedWithError
    error = failing(m.DoseVolume_Result, fw.CommandExecutionUUID(value=uuid))
    assert error.definedExecutionError.errorIdentifier == MOTION + "/DefinedExecutionError/Cancelled"
    after = levels(channel)[0]
    assert before - 5.0 < after < before - 0.05
    time.sleep(0.5)
    assert levels(channel)[0] == pytest.approx(after), "the piston still moves"
    again = failing(ccg.CancelControllerStub(channel).CancelCommand,
                    cc.CancelCommand_Parameters(CommandExecutionUUID=fw.String(value=uuid)))
    assert again.definedExecutionError.errorIdentifier.endswith("/CancelController/v1/DefinedExecutionError/InvalidCommandExecutionUUID")


# ---- subscriptions and clients


def test_live_values_come_five_times_a_second(channel):
    stream = dug.DosingUnitServiceStub(channel).Subscribe_LiveValues(du.Subscribe_LiveValues_Parameters())
    first = next(stream)
    assert len(first.LiveValues) == 3
    start = time.monotonic()
    count = 0
    for _ in stream:
        count += 1
        if time.monotonic() - start >= 3.0:
            break
    stream.cancel()
    rate = count / (time.monotonic() - start)
    assert 4.0 <= rate <= 6.0, rate


def test_two_clients_dose_at_once(server):
    results = {}

    def client(unit):
        with server.channel() as c:
            uuid = dose(c, unit, 0.5, 20.0)
            results[unit] = follow(mcg.MotionControllerStub(c).DoseVolume_Info, uuid)[-1].commandStatus

    threads = [threading.Thread(target=client, args=(u,)) for u in (0, 2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(30)
    assert results == {0: Status.finishedSuccessfully, 2: Status.finishedSuccessfully}


def test_the_lock_lets_one_client_command_while_others_read(server):
    key = "sila-org.silastandard-core-lockcontroller-v1-metadata-lockidentifier-bin"
    token = lc.Metadata_LockIdentifier(LockIdentifier=fw.String(value="orchestrator-A")).SerializeToString()
    with server.channel() as a, server.channel() as b:
        lock = lcg.LockControllerStub(a)
        affected = lock.Get_FCPAffectedByMetadata_LockIdentifier(lc.Get_FCPAffectedByMetadata_LockIdentifier_Parameters())
        assert MOTION + "/Command/DoseVolume" in [c.value for c in affected.AffectedCalls]
        lock.LockServer(lc.LockServer_Parameters(LockIdentifier=fw.String(value="orchestrator-A"), Timeout=I(60)))
        assert lcg.LockControllerStub(b).Get_IsLocked(lc.Get_IsLocked_Parameters()).IsLocked.value
        assert failing(lcg.LockControllerStub(b).LockServer, lc.LockServer_Parameters(
            LockIdentifier=fw.String(value="B"), Timeout=I(0))).definedExecutionError.errorIdentifier.endswith("ServerAlreadyLocked")
        missing = failing(dose, b, 0, 0.1, 10.0)
        assert missing.frameworkError.errorType == fw.FrameworkError.INVALID_METADATA
        wrong = lc.Metadata_LockIdentifier(LockIdentifier=fw.String(value="B")).SerializeToString()
        assert failing(dose, b, 0, 0.1, 10.0, metadata=[(key, wrong)]).definedExecutionError.errorIdentifier == \
            "org.silastandard/core/LockController/v1/DefinedExecutionError/InvalidLockIdentifier"
        assert len(levels(b)) == 3  # reading stays open
        uuid = dose(a, 0, 0.1, 10.0, metadata=[(key, token)])
        assert follow(mcg.MotionControllerStub(b).DoseVolume_Info, uuid)[-1].commandStatus == Status.finishedSuccessfully
        lock.UnlockServer(lc.UnlockServer_Parameters(LockIdentifier=fw.String(value="orchestrator-A")))
        follow(mcg.MotionControllerStub(b).DoseVolume_Info, dose(b, 0, 0.1, 10.0))


def host_child(server_pid):
    """The library host the server started (its child kolvane-dll-host), or None."""
    for task in Path(f"/proc/{server_pid}/task").iterdir():
        for pid in (task / "children").read_text().split():
            if Path(f"/proc/{pid}/comm").read_text().strip().startswith("kolvane-dll-hos"):
                return int(pid)
    return None


def test_the_server_outlives_a_crash_behind_the_host(tmp_path, server_env):
    s = start_server(tmp_path / "state", "--no-discovery", env=server_env, library=build_path("KOLVANE_TEST_HOST_CLIENT"))
    try:
        with s.channel() as c:
            m = mcg.MotionControllerStub(c)
            uuid = dose(c, 0, 3.0, 10.0)
            assert until(lambda: host_child(s.process.pid) is not None)
            time.sleep(0.4)
            os.kill(host_child(s.process.pid), 9)  # as a library that crashes takes its host down
            assert follow(m.DoseVolume_Info, uuid)[-1].commandStatus == Status.finishedWithError
            error = failing(m.DoseVolume_Result, fw.CommandExecutionUUID(value=uuid))
            assert "Library host" in error.undefinedExecutionError.message
            # The next call starts a new host.
            units = dug.DosingUnitServiceStub(c).Get_DosingUnits(du.Get_DosingUnits_Parameters())
            assert len(units.DosingUnits) == 3
            assert follow(m.DoseVolume_Info, dose(c, 0, 0.1, 10.0))[-1].commandStatus == Status.finishedSuccessfully
        assert s.process.poll() is None
    finally:
        s.stop()


def test_the_readme_client_runs_as_shown(server):
    readme = (Path(build_path("KOLVANE_SILA_SOURCE")).parent / "README.md").read_text(encoding="utf-8")
    block = re.search(r"```python\n(import grpc, sys; sys\.path\.insert\(0, \"stubs\"\).*?)```", readme, re.S).group(1)
    assert len(block.strip().splitlines()) <= 10
    code = (block.replace('"stubs"', repr(build_path("KOLVANE_SILA_STUBS")))
            .replace("/tmp/sila/certificate.pem", str(server.state / "certificate.pem"))
            .replace("localhost:50052", f"localhost:{server.port}"))
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert "2 1.0" in lines and "value: 1.0" in done.stdout  # finished successfully, the volume dosed


def test_a_certificate_of_ones_own(tmp_path, server_env):
    key, certificate = tmp_path / "own.key", tmp_path / "own.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                    "-keyout", str(key), "-out", str(certificate), "-days", "2", "-subj", "/CN=SiLA2",
                    "-addext", "subjectAltName=DNS:SiLA2,DNS:localhost"], check=True, capture_output=True)
    os.chmod(key, 0o600)
    s = start_server(tmp_path / "state", "--no-discovery", "--certificate", str(certificate), "--key", str(key),
                     env=server_env)
    try:
        with s.channel(certificate.read_bytes()) as c:
            assert ssg.SiLAServiceStub(c).Get_ServerType(ss.Get_ServerType_Parameters()).ServerType.value
    finally:
        s.stop()
    assert not (tmp_path / "state" / "certificate.pem").exists()
    os.chmod(key, 0o640)
    done = subprocess.run([build_path("KOLVANE_SILA_SERVER"), "--port", "0", "--state-dir", str(tmp_path / "state"),
                           "--no-discovery", "--certificate", str(certificate), "--key", str(key)],
                          capture_output=True, text=True, env=server_env, timeout=30)
    assert done.returncode == 1 and "refused" in done.stderr
