#!/usr/bin/python3
"""Converts the NanoDet TF.js graph model (COCO, 416 x 416) into the object detector's contract,
for the tests and benchmarks that need a trained network (never shipped).

usage: nanodet_convert.py MODEL.json WEIGHTS.bin OUT.onnx

The wrapped model takes "input" 1x3x576x576 normalised as the program does (RGB/255, ImageNet
mean and std), undoes that and applies the network's own (BGR, mean 103.53/116.28/123.675, std
57.375/57.12/58.395) after a bilinear resize to 416. Outputs, one query per grid cell of the
three strides (3549): "dets" 1xQx4 (cx, cy, w, h as fractions of the image, from the softmax
expectation of the 11 distance bins) and "labels" 1xQx8 (slot 1 = COCO bird, slot 3 = the
largest of COCO's cat ... giraffe, every other slot -20). Writes the same bytes on every run.
"""
import base64
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SIDE = 576
NET_SIDE = 416
STRIDES = (8, 16, 32)
BINS = 11
PRODUCT_MEAN = np.array([0.485, 0.456, 0.406], np.float64)
PRODUCT_STD = np.array([0.229, 0.224, 0.225], np.float64)
NET_MEAN_BGR = np.array([103.53, 116.28, 123.675], np.float64)
NET_STD_BGR = np.array([57.375, 57.12, 58.395], np.float64)
COCO_BIRD = 14
COCO_MAMMALS = list(range(15, 24))  # cat, dog, horse, sheep, cow, elephant, bear, zebra, giraffe
SILENT_LOGIT = -20.0
BIRD_SLOT, MAMMAL_SLOT, SLOTS = 1, 3, 8


class Graph:
    """ONNX nodes and initializers in the order they are made (so the output is stable)."""

    def __init__(self):
        self.nodes, self.inits, self.serial = [], [], 0

    def const(self, name, array):
        self.inits.append(numpy_helper.from_array(np.ascontiguousarray(array), name))
        return name

    def node(self, op, inputs, name, outputs=1, **attrs):
        outs = [name] if outputs == 1 else [f"{name}:{i}" for i in range(outputs)]
        self.nodes.append(helper.make_node(op, inputs, outs, name=name, **attrs))
        return outs[0] if outputs == 1 else outs

    def fresh(self, base):
        self.serial += 1
        return f"{base}/w{self.serial}"


def read_weights(manifest, blob):
    """The manifest's tensors in order; float16-quantised floats widened to float32."""
    values, at = {}, 0
    for group in manifest:
        for w in group["weights"]:
            count = int(np.prod(w["shape"])) if w["shape"] else 1
            if w["dtype"] == "int32":
                array = np.frombuffer(blob, "<i4", count, at).astype(np.int64)
                at += 4 * count
            elif w["dtype"] == "float32" and w.get("quantization", {}).get("dtype") == "float16":
                array = np.frombuffer(blob, "<f2", count, at).astype(np.float32)
                at += 2 * count
            elif w["dtype"] == "float32":
                array = np.frombuffer(blob, "<f4", count, at).copy()
                at += 4 * count
            else:
                raise SystemExit(f"weight {w['name']}: unsupported dtype {w['dtype']}")
            values[w["name"]] = array.reshape(w["shape"])
    if at != len(blob):
        raise SystemExit(f"weights file holds {len(blob)} bytes, the manifest {at}")
    return values


def ref(name):
    """A TF input reference ("node", "node:1", "^control") as a tensor name ("node:0" -> "node")."""
    name = name.lstrip("^")
    return name[:-2] if name.endswith(":0") else name


def attr_ints(node, key):
    return [int(v) for v in node["attr"][key]["list"].get("i", [])]


def attr_text(node, key):
    return base64.b64decode(node["attr"][key]["s"]).decode()


def fold(op, args):
    """The constant shape arithmetic of the graph, evaluated here."""
    if op == "SparseToDense":
        indices, shape, vals, default = args
        out = np.full(shape.astype(np.int64), default, np.int64)
        rows = indices.reshape(-1, indices.shape[-1] if indices.ndim == 2 else 1)
        for i, index in enumerate(rows):
            out[tuple(index)] = vals if vals.ndim == 0 else vals[i]
        return out
    if op in ("Add", "AddV2"):
        return args[0] + args[1]
    if op == "Identity":
        return args[0]
    return None


def convert(model, weights, g, input_name):
    """Adds the NanoDet graph to `g`, fed by `input_name` (NCHW 1x3x416x416); returns the
    tensor-name map (TF name -> ONNX name) and the folded constants."""
    nodes = {n["name"]: n for n in model["modelTopology"]["node"]}
    outputs = [ref(n) for n in model["signature"]["outputs"]]
    # Keep the nodes that feed an output, in the file's order.
    needed, stack = set(), list(outputs)
    while stack:
        name = stack.pop().split(":")[0]
        if name in needed:
            continue
        needed.add(name)
        stack.extend(ref(i) for i in nodes[name].get("input", []))
    consts = {n: weights[n] for n in nodes if nodes[n]["op"] == "Const"}
    names = {}

    def tensor(tf_name):
        return names[ref(tf_name)]

    def nhwc_wrap(node, x, make):
        """Runs `make(nchw_input) -> nchw_output` on an NHWC tensor."""
        inner = g.node("Transpose", [x], g.fresh(node["name"]), perm=[0, 3, 1, 2])
        out = make(inner)
        return g.node("Transpose", [out], node["name"], perm=[0, 2, 3, 1])

    def pads_of(paddings):
        paddings = paddings.reshape(-1, 2)
        return list(paddings[:, 0]) + list(paddings[:, 1])

    pending = [n for n in model["modelTopology"]["node"] if n["name"] in needed]
    while pending:
        progressed, later = False, []
        for node in pending:
            name, op = node["name"], node["op"]
            inputs = [ref(i) for i in node.get("input", []) if not i.startswith("^")]
            if op == "Const":
                progressed = True
                continue
            if op == "Placeholder":
                names[name] = input_name
                progressed = True
                continue
            if any(i.split(":")[0] not in consts and i not in names and i.split(":")[0] not in names
                   for i in inputs):
                later.append(node)
                continue
            progressed = True
            if all(i in consts for i in inputs):
                value = fold(op, [consts[i] for i in inputs])
                if value is None:
                    raise SystemExit(f"{name}: cannot fold constant {op}")
                consts[name] = value
                continue
            x = tensor(inputs[0])
            if op == "Identity":
                names[name] = x
            elif op in ("Pad", "PadV2"):
                value = float(consts[inputs[2]]) if op == "PadV2" else 0.0
                pads = g.const(name + "/pads", np.array(pads_of(consts[inputs[1]]), np.int64))
                fill = g.const(name + "/value", np.array(value, np.float32))
                names[name] = g.node("Pad", [x, pads, fill], name, mode="constant")
            elif op == "Transpose":
                names[name] = g.node("Transpose", [x], name, perm=[int(v) for v in consts[inputs[1]]])
            elif op == "Conv2D":
                if attr_text(node, "data_format") != "NHWC":
                    raise SystemExit(f"{name}: data format {attr_text(node, 'data_format')}")
                w = consts[inputs[1]]  # HWIO
                strides, dilations = attr_ints(node, "strides"), attr_ints(node, "dilations")
                padding = attr_text(node, "padding")
                if padding not in ("VALID", "SAME"):
                    raise SystemExit(f"{name}: padding {padding}")
                wname = g.const(name + "/W", w.transpose(3, 2, 0, 1).astype(np.float32))
                extra = {"auto_pad": "SAME_UPPER"} if padding == "SAME" else {}
                names[name] = nhwc_wrap(node, x, lambda t: g.node(
                    "Conv", [t, wname], g.fresh(name), kernel_shape=list(w.shape[:2]),
                    strides=strides[1:3], dilations=dilations[1:3], **extra))
            elif op in ("Add", "AddV2"):
                other = inputs[1]
                if other in consts:
                    other = g.const(name + "/B", consts[other].astype(np.float32))
                else:
                    other = tensor(other)
                names[name] = g.node("Add", [x, other], name)
            elif op == "LeakyRelu":
                names[name] = g.node("LeakyRelu", [x], name, alpha=float(node["attr"]["alpha"]["f"]))
            elif op == "MaxPool":
                if attr_text(node, "padding") != "VALID":
                    raise SystemExit(f"{name}: padding {attr_text(node, 'padding')}")
                k, s = attr_ints(node, "ksize"), attr_ints(node, "strides")
                names[name] = nhwc_wrap(node, x, lambda t: g.node(
                    "MaxPool", [t], g.fresh(name), kernel_shape=k[1:3], strides=s[1:3]))
            elif op == "ConcatV2":
                parts = [tensor(i) for i in inputs[:-1]]
                names[name] = g.node("Concat", parts, name, axis=int(consts[inputs[-1]]))
            elif op == "ResizeBilinear":
                if not node["attr"].get("half_pixel_centers", {}).get("b", False):
                    raise SystemExit(f"{name}: only half-pixel centres are converted")
                hw = [int(v) for v in consts[inputs[1]]]
                # The channel count is not known here: the sizes come from the input's shape.
                def resize(t, hw=hw, name=name):
                    shape = g.node("Shape", [t], g.fresh(name))
                    nc = g.node("Slice", [shape, g.const(g.fresh(name), np.array([0], np.int64)),
                                          g.const(g.fresh(name), np.array([2], np.int64))],
                                g.fresh(name))
                    sizes = g.node("Concat", [nc, g.const(g.fresh(name), np.array(hw, np.int64))],
                                   g.fresh(name), axis=0)
                    return g.node("Resize", [t, "", "", sizes], g.fresh(name), mode="linear",
                                  coordinate_transformation_mode="half_pixel")
                names[name] = nhwc_wrap(node, x, resize)
            elif op == "SplitV":
                sizes = consts[inputs[1]].astype(np.int64)
                outs = g.node("Split", [x, g.const(name + "/split", sizes)], name,
                              outputs=len(sizes), axis=int(consts[inputs[2]]))
                names[name] = outs[0]
                for i, out in enumerate(outs):
                    names[f"{name}:{i}"] = out
            elif op == "Sigmoid":
                names[name] = g.node("Sigmoid", [x], name)
            elif op == "Reshape":
                shape = g.const(name + "/shape", consts[inputs[1]].astype(np.int64))
                names[name] = g.node("Reshape", [x, shape], name)
            else:
                raise SystemExit(f"{name}: unsupported op {op}")
        if not progressed:
            raise SystemExit("the graph has inputs that no node makes: " +
                             ", ".join(n["name"] for n in later[:5]))
        pending = later
    return names, nodes


def wrap(model, weights):
    g = Graph()
    # Product-normalised RGB at 576 -> resized to 416 -> the network's BGR normalisation, as one
    # 1x1 convolution (the two normalisations are affine per channel, so they commute with the
    # bilinear resize).
    sizes = g.const("wrap/sizes", np.array([1, 3, NET_SIDE, NET_SIDE], np.int64))
    small = g.node("Resize", ["input", "", "", sizes], "wrap/resize", mode="linear",
                   coordinate_transformation_mode="half_pixel")
    w = np.zeros((3, 3, 1, 1), np.float64)
    b = np.zeros(3, np.float64)
    for k in range(3):  # output k (B, G, R) reads input channel 2 - k (R, G, B)
        c = 2 - k
        w[k, c, 0, 0] = PRODUCT_STD[c] * 255.0 / NET_STD_BGR[k]
        b[k] = (PRODUCT_MEAN[c] * 255.0 - NET_MEAN_BGR[k]) / NET_STD_BGR[k]
    net_in = g.node("Conv", [small, g.const("wrap/norm_w", w.astype(np.float32)),
                             g.const("wrap/norm_b", b.astype(np.float32))], "wrap/normalise",
                    kernel_shape=[1, 1])
    names, nodes = convert(model, weights, g, net_in)

    # The six outputs: per stride a class-score tensor (a Sigmoid, reshaped and transposed) and a
    # box-bin tensor. The logits are taken before the Sigmoid.
    cls_by_cells, box_by_cells = {}, {}
    for out, spec in model["signature"]["outputs"].items():
        dims = [int(d["size"]) for d in spec["tensorShape"]["dim"]]
        cells, width = dims[1], dims[2]
        if width == 80:
            cls_by_cells[cells] = ref(out)
        elif width == 4 * BINS:
            box_by_cells[cells] = names[ref(out)]
    order = sorted(cls_by_cells, reverse=True)  # stride 8 first
    if [(NET_SIDE // s) ** 2 for s in STRIDES] != order or sorted(box_by_cells, reverse=True) != order:
        raise SystemExit(f"unexpected head sizes {order}")

    def sigmoid_input(tf_name):
        node = nodes[tf_name.split(":")[0]]
        while node["op"] != "Sigmoid":
            node = nodes[ref(node["input"][0]).split(":")[0]]
        return names[ref(node["input"][0])]

    logits = []
    for cells in order:
        raw = sigmoid_input(cls_by_cells[cells])  # 1 x 80 x H x W
        flat = g.node("Reshape", [raw, g.const(f"wrap/cls{cells}/shape",
                                               np.array([1, 80, cells], np.int64))],
                      f"wrap/cls{cells}/flat")
        logits.append(g.node("Transpose", [flat], f"wrap/cls{cells}", perm=[0, 2, 1]))
    queries = sum(order)
    cls = g.node("Concat", logits, "wrap/cls", axis=1)  # 1 x Q x 80
    bins = g.node("Concat", [box_by_cells[c] for c in order], "wrap/bins", axis=1)  # 1 x Q x 44

    bird = g.node("Gather", [cls, g.const("wrap/bird_ids", np.array([COCO_BIRD], np.int64))],
                  "wrap/bird", axis=2)
    mammals = g.node("Gather", [cls, g.const("wrap/mammal_ids", np.array(COCO_MAMMALS, np.int64))],
                     "wrap/mammals", axis=2)
    mammal = g.node("ReduceMax", [mammals], "wrap/mammal", axes=[2], keepdims=1)
    silent = g.const("wrap/silent", np.full((1, queries, 1), SILENT_LOGIT, np.float32))
    slots = [silent] * SLOTS
    slots[BIRD_SLOT], slots[MAMMAL_SLOT] = bird, mammal
    g.node("Concat", slots, "labels", axis=2)

    # Distances (left, top, right, bottom) in strides: the softmax expectation of 11 bins.
    per_side = g.node("Reshape", [bins, g.const("wrap/bins_shape",
                                                np.array([1, queries, 4, BINS], np.int64))],
                      "wrap/bins4")
    soft = g.node("Softmax", [per_side], "wrap/softmax", axis=-1)
    expect = g.node("MatMul", [soft, g.const("wrap/bin_index",
                                             np.arange(BINS, dtype=np.float32).reshape(BINS, 1))],
                    "wrap/expect")
    dist = g.node("Reshape", [expect, g.const("wrap/dist_shape",
                                              np.array([1, queries, 4], np.int64))], "wrap/dist")
    scale, centre = [], []
    for s in STRIDES:
        n = NET_SIDE // s
        row, col = np.divmod(np.arange(n * n), n)
        scale.append(np.full(n * n, s / NET_SIDE))
        centre.append(np.stack([(col + 0.5) / n, (row + 0.5) / n, 0 * col, 0 * col], 1))
    scale = np.concatenate(scale).reshape(1, queries, 1).astype(np.float32)
    centre = np.concatenate(centre).reshape(1, queries, 4).astype(np.float32)
    frac = g.node("Mul", [dist, g.const("wrap/stride", scale)], "wrap/dist_frac")
    # (l, t, r, b) -> (cx - centre, cy - centre, w, h)
    to_box = np.array([[-0.5, 0, 1, 0], [0, -0.5, 0, 1], [0.5, 0, 1, 0], [0, 0.5, 0, 1]],
                      np.float32)
    offset = g.node("MatMul", [frac, g.const("wrap/to_box", to_box)], "wrap/box")
    g.node("Add", [offset, g.const("wrap/centre", centre)], "dets")

    graph = helper.make_graph(
        g.nodes, "nanodet_detector",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, SIDE, SIDE])],
        [helper.make_tensor_value_info("dets", TensorProto.FLOAT, [1, queries, 4]),
         helper.make_tensor_value_info("labels", TensorProto.FLOAT, [1, queries, SLOTS])],
        g.inits)
    # Drop what no output reads (the scores' Sigmoid and its reshapes).
    used, stack = set(), ["dets", "labels"]
    makers = {o: n for n in graph.node for o in n.output}
    while stack:
        t = stack.pop()
        if t in used or t not in makers:
            continue
        used.add(t)
        stack.extend(i for i in makers[t].input if i)
    keep = [n for n in graph.node if any(o in used for o in n.output)]
    del graph.node[:]
    graph.node.extend(keep)
    read = {i for n in keep for i in n.input}
    inits = [t for t in graph.initializer if t.name in read]
    del graph.initializer[:]
    graph.initializer.extend(inits)
    out = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)],
                            producer_name="wrenlo-tests")
    out.ir_version = 8
    onnx.checker.check_model(out)
    return out


def main(argv):
    if len(argv) != 4:
        raise SystemExit(__doc__)
    with open(argv[1]) as f:
        model = json.load(f)
    with open(argv[2], "rb") as f:
        weights = read_weights(model["weightsManifest"], f.read())
    out = wrap(model, weights)
    partial = argv[3] + ".partial"
    onnx.save(out, partial)
    os.replace(partial, argv[3])
    print(json.dumps({"nodes": len(out.graph.node), "queries": out.graph.output[0].type.tensor_type
                      .shape.dim[1].dim_value}))


if __name__ == "__main__":
    main(sys.argv)
