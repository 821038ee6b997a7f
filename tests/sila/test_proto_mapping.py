"""The .proto files are what the standard's mapping makes of the feature definitions, and the
mapping itself (fdl2proto.py) follows the standard's rules on a definition with every construct."""

import subprocess
import sys
from pathlib import Path

from conftest import build_path

SOURCE = Path(build_path("KOLVANE_SILA_SOURCE"))
sys.path.insert(0, str(SOURCE))

import fdl2proto  # noqa: E402


def test_every_proto_is_the_mapping_of_its_definition():
    features = sorted(SOURCE.glob("features/*.sila.xml"))
    assert len(features) == 8
    for fdl in features:
        name = fdl.name.split("-v")[0]
        made = subprocess.run([sys.executable, str(SOURCE / "fdl2proto.py"), str(fdl)], capture_output=True, text=True,
                              check=True).stdout
        assert made == (SOURCE / "proto" / f"{name}.proto").read_text(), f"{name}.proto differs from its mapping"
    protos = {p.stem for p in SOURCE.glob("proto/*.proto")}
    assert protos == {f.name.split("-v")[0] for f in features} | {"SiLAFramework"}


DEFINITION = """<?xml version="1.0" encoding="utf-8"?>
<Feature xmlns="http://www.sila-standard.org" SiLA2Version="1.0" FeatureVersion="2.1" Originator="org.example"
         Category="tests">
  <Identifier>Sample</Identifier><DisplayName>Sample</DisplayName><Description>All constructs.</Description>
  <Command><Identifier>Run</Identifier><DisplayName>Run</DisplayName><Description>d</Description>
    <Observable>Yes</Observable>
    <Parameter><Identifier>Points</Identifier><DisplayName>P</DisplayName><Description>d</Description>
      <DataType><List><DataType><Structure>
        <Element><Identifier>X</Identifier><DisplayName>X</DisplayName><Description>d</Description>
          <DataType><Constrained><DataType><Basic>Real</Basic></DataType><Constraints><MinimalInclusive>0</MinimalInclusive></Constraints></Constrained></DataType></Element>
        <Element><Identifier>Tag</Identifier><DisplayName>T</DisplayName><Description>d</Description>
          <DataType><DataTypeIdentifier>Label</DataTypeIdentifier></DataType></Element>
      </Structure></DataType></List></DataType></Parameter>
    <Response><Identifier>Done</Identifier><DisplayName>D</DisplayName><Description>d</Description>
      <DataType><Basic>Boolean</Basic></DataType></Response>
    <IntermediateResponse><Identifier>Step</Identifier><DisplayName>S</DisplayName><Description>d</Description>
      <DataType><Basic>Integer</Basic></DataType></IntermediateResponse>
  </Command>
  <Command><Identifier>Ping</Identifier><DisplayName>Ping</DisplayName><Description>d</Description>
    <Observable>No</Observable></Command>
  <Property><Identifier>Level</Identifier><DisplayName>L</DisplayName><Description>d</Description>
    <Observable>Yes</Observable><DataType><Basic>Real</Basic></DataType></Property>
  <Property><Identifier>Name</Identifier><DisplayName>N</DisplayName><Description>d</Description>
    <Observable>No</Observable><DataType><Basic>String</Basic></DataType></Property>
  <Metadata><Identifier>Token</Identifier><DisplayName>T</DisplayName><Description>d</Description>
    <DataType><Basic>String</Basic></DataType></Metadata>
  <DataTypeDefinition><Identifier>Label</Identifier><DisplayName>L</DisplayName><Description>d</Description>
    <DataType><Basic>String</Basic></DataType></DataTypeDefinition>
</Feature>
"""


def test_the_mapping_follows_the_standard(tmp_path):
    import xml.etree.ElementTree as ET
    proto = fdl2proto.convert(ET.fromstring(DEFINITION))
    package = "sila2.org.example.tests.sample.v2"
    fw = "sila2.org.silastandard"
    for line in [
        f"package {package};",
        "service Sample {",
        f"rpc Run ({package}.Run_Parameters) returns ({fw}.CommandConfirmation) {{}}",
        f"rpc Run_Info ({fw}.CommandExecutionUUID) returns (stream {fw}.ExecutionInfo) {{}}",
        f"rpc Run_Intermediate ({fw}.CommandExecutionUUID) returns (stream {package}.Run_IntermediateResponses) {{}}",
        f"rpc Run_Result ({fw}.CommandExecutionUUID) returns ({package}.Run_Responses) {{}}",
        f"rpc Ping ({package}.Ping_Parameters) returns ({package}.Ping_Responses) {{}}",
        f"rpc Subscribe_Level ({package}.Subscribe_Level_Parameters) returns (stream {package}.Subscribe_Level_Responses) {{}}",
        f"rpc Get_Name ({package}.Get_Name_Parameters) returns ({package}.Get_Name_Responses) {{}}",
        f"rpc Get_FCPAffectedByMetadata_Token ({package}.Get_FCPAffectedByMetadata_Token_Parameters) returns "
        f"({package}.Get_FCPAffectedByMetadata_Token_Responses) {{}}",
        "message DataType_Label {\n  sila2.org.silastandard.String Label = 1;\n}",
        "message Run_Parameters {\n  message Points_Struct {\n    sila2.org.silastandard.Real X = 1;\n"
        "    DataType_Label Tag = 2;\n  }\n  repeated Points_Struct Points = 1;\n}",
        "message Run_IntermediateResponses {\n  sila2.org.silastandard.Integer Step = 1;\n}",
        "message Ping_Parameters {}",
        "message Metadata_Token {\n  sila2.org.silastandard.String Token = 1;\n}",
        "message Get_FCPAffectedByMetadata_Token_Responses {\n  repeated sila2.org.silastandard.String AffectedCalls = 1;\n}",
    ]:
        assert line in proto, line
    # What protoc makes of it compiles against the framework.
    (tmp_path / "Sample.proto").write_text(proto)
    subprocess.run(["protoc", f"-I{SOURCE / 'proto'}", f"-I{tmp_path}", f"--python_out={tmp_path}",
                    str(tmp_path / "Sample.proto")], check=True)
