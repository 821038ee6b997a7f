#!/usr/bin/env python3
"""Writes the protocol buffer definition (.proto) that the SiLA 2 mapping makes of a feature
definition (FDL): one service named after the feature, with

  - an unobservable command C:  rpc C (C_Parameters) returns (C_Responses);
  - an observable command C:    rpc C (C_Parameters) returns (CommandConfirmation), C_Info (the
    execution UUID, a stream of ExecutionInfo), C_Intermediate when it has intermediate responses,
    and C_Result;
  - a property P:               Get_P, or Subscribe_P (a stream) when it is observable;
  - a metadata M:               Get_FCPAffectedByMetadata_M, and the message Metadata_M;

in the package sila2.<originator>.<category>.<feature, lower case>.v<major version>. Basic types
are the framework's messages, a list is a repeated field, a structure a nested message <name>_Struct,
a defined data type the message DataType_<name>, and a constrained type the type it constrains.

Usage: fdl2proto.py FEATURE.sila.xml [OUTPUT.proto]   (standard output without OUTPUT)."""
import sys
import xml.etree.ElementTree as ET

NS = "{http://www.sila-standard.org}"
FRAMEWORK = "sila2.org.silastandard"


class Writer:
    def __init__(self, package):
        self.package = package
        self.lines = []

    def emit(self, depth, text=""):
        self.lines.append("  " * depth + text if text else "")


def children(node, tag):
    return node.findall(NS + tag)


def text(node, tag):
    return node.find(NS + tag).text.strip()


def field_type(datatype, name, depth, nested):
    """The protobuf type of a <DataType> element (and whether it repeats); a structure's message
    is appended to nested, to be written inside the message that uses it."""
    kind = datatype[0]
    tag = kind.tag[len(NS):]
    if tag == "Basic":
        return f"{FRAMEWORK}.{kind.text.strip()}", False
    if tag == "Constrained":
        return field_type(kind.find(NS + "DataType"), name, depth, nested)
    if tag == "DataTypeIdentifier":
        return f"DataType_{kind.text.strip()}", False
    if tag == "List":
        inner, repeated = field_type(kind.find(NS + "DataType"), name, depth, nested)
        if repeated:
            raise ValueError(f"{name}: a list of lists has no mapping")
        return inner, True
    if tag == "Structure":
        nested.append(structure(kind, name, depth))
        return f"{name}_Struct", False
    raise ValueError(f"{name}: unknown data type {tag}")


def structure(node, name, depth):
    lines = ["  " * depth + f"message {name}_Struct {{"]
    lines += fields([(text(e, "Identifier"), e.find(NS + "DataType")) for e in children(node, "Element")], depth + 1)
    lines.append("  " * depth + "}")
    return lines


def fields(items, depth):
    """The lines of a message body: nested structure messages first, then the fields numbered from 1."""
    nested, body = [], []
    for number, (name, datatype) in enumerate(items, 1):
        ftype, repeated = field_type(datatype, name, depth, nested)
        body.append("  " * depth + f"{'repeated ' if repeated else ''}{ftype} {name} = {number};")
    return [line for block in nested for line in block] + body


def message(w, name, items):
    body = fields(items, 1)
    if not body:
        w.emit(0, f"message {name} {{}}")
    else:
        w.emit(0, f"message {name} {{")
        w.lines.extend(body)
        w.emit(0, "}")
    w.emit(0)


def typed(nodes):
    return [(text(n, "Identifier"), n.find(NS + "DataType")) for n in nodes]


def convert(root):
    fid = text(root, "Identifier")
    major = root.get("FeatureVersion").split(".")[0]
    package = f"sila2.{root.get('Originator')}.{root.get('Category', 'none')}.{fid.lower()}.v{major}"
    w = Writer(package)
    w.emit(0, 'syntax = "proto3";')
    w.emit(0)
    w.emit(0, 'import "SiLAFramework.proto";')
    w.emit(0)
    w.emit(0, f"package {package};")
    w.emit(0)
    uuid = f"{FRAMEWORK}.CommandExecutionUUID"
    w.emit(0, f"service {fid} {{")
    for c in children(root, "Command"):
        cid = text(c, "Identifier")
        if text(c, "Observable") == "Yes":
            w.emit(1, f"rpc {cid} ({package}.{cid}_Parameters) returns ({FRAMEWORK}.CommandConfirmation) {{}}")
            w.emit(1, f"rpc {cid}_Info ({uuid}) returns (stream {FRAMEWORK}.ExecutionInfo) {{}}")
            if children(c, "IntermediateResponse"):
                w.emit(1, f"rpc {cid}_Intermediate ({uuid}) returns (stream {package}.{cid}_IntermediateResponses) {{}}")
            w.emit(1, f"rpc {cid}_Result ({uuid}) returns ({package}.{cid}_Responses) {{}}")
        else:
            w.emit(1, f"rpc {cid} ({package}.{cid}_Parameters) returns ({package}.{cid}_Responses) {{}}")
    for p in children(root, "Property"):
        pid = text(p, "Identifier")
        if text(p, "Observable") == "Yes":
            w.emit(1, f"rpc Subscribe_{pid} ({package}.Subscribe_{pid}_Parameters) returns (stream {package}.Subscribe_{pid}_Responses) {{}}")
        else:
            w.emit(1, f"rpc Get_{pid} ({package}.Get_{pid}_Parameters) returns ({package}.Get_{pid}_Responses) {{}}")
    for m in children(root, "Metadata"):
        mid = text(m, "Identifier")
        name = f"Get_FCPAffectedByMetadata_{mid}"
        w.emit(1, f"rpc {name} ({package}.{name}_Parameters) returns ({package}.{name}_Responses) {{}}")
    w.emit(0, "}")
    w.emit(0)
    for d in children(root, "DataTypeDefinition"):
        did = text(d, "Identifier")
        message(w, f"DataType_{did}", [(did, d.find(NS + "DataType"))])
    for c in children(root, "Command"):
        cid = text(c, "Identifier")
        message(w, f"{cid}_Parameters", typed(children(c, "Parameter")))
        message(w, f"{cid}_Responses", typed(children(c, "Response")))
        if children(c, "IntermediateResponse"):
            message(w, f"{cid}_IntermediateResponses", typed(children(c, "IntermediateResponse")))
    for p in children(root, "Property"):
        pid = text(p, "Identifier")
        verb = "Subscribe" if text(p, "Observable") == "Yes" else "Get"
        message(w, f"{verb}_{pid}_Parameters", [])
        message(w, f"{verb}_{pid}_Responses", [(pid, p.find(NS + "DataType"))])
    for m in children(root, "Metadata"):
        mid = text(m, "Identifier")
        message(w, f"Metadata_{mid}", [(mid, m.find(NS + "DataType"))])
        message(w, f"Get_FCPAffectedByMetadata_{mid}_Parameters", [])
        w.emit(0, f"message Get_FCPAffectedByMetadata_{mid}_Responses {{")
        w.emit(1, f"repeated {FRAMEWORK}.String AffectedCalls = 1;")
        w.emit(0, "}")
        w.emit(0)
    while w.lines and not w.lines[-1]:
        w.lines.pop()
    return "\n".join(w.lines) + "\n"


def main(argv):
    if len(argv) not in (2, 3):
        sys.stderr.write(__doc__.split("\n\n")[-1] + "\n")
        return 2
    proto = convert(ET.parse(argv[1]).getroot())
    if len(argv) == 3:
        with open(argv[2], "w", encoding="utf-8") as f:
            f.write(proto)
    else:
        sys.stdout.write(proto)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
