#!/usr/bin/python3
"""Writes tiny ONNX stand-in models for tests (opset 17, IR 8) and prints what numpy expects.

usage: onnx_models.py KIND OUT.onnx
  matmul               -> prints {"input": [...], "shape": [...], "output": [...]}
  detector             -> the object detector's contract: input "input" 1x3x576x576, outputs
                          "dets" 1xQx4 and "labels" 1xQx8 (Q = 300), driven by the image's mean
                          colour; prints {"queries": Q, "cases": [{"rgb": [r, g, b],
                          "detections": [...]}, ...]} decoded independently in numpy
  detector_bad_labels  -> the same input, but "labels" has 2404 values (not a multiple of 8)
  detector_bad_boxes   -> "labels" has 2400 values (300 queries) and "dets" 1196
  bioclip_encoder      -> the species encoder's contract: input "pixel_values" 1x3x224x224,
                          output "embOutput" 1x1024 (8x8 cell means times fixed weights); prints
                          {"cases": [{"rgb": [r, g, b], "embedding": [...]}]}, the unit-length
                          embedding of a uniform crop of that colour
  bioclip_encoder_zero -> the same contract, output all zeros
  bioclip_encoder_bad_output -> the output is named "features" instead of "embOutput"
  animal_gate          -> the false-positive gate: input "embedding" 1x1024, output "p_fp" 1x1
                          equal to embedding[0] (a test tunes the probability exactly)
  animal_gate_reject   -> the same contract, "p_fp" always 1.0
  insect_gate          -> input "embedding" 1x1024, output "p_insect" 1x1 equal to embedding[0]
  breed                -> the breed model: input "image" 1x3x256x256, output "probs" 1x346, the
                          softmax of the plane means times fixed weights; labels 3 and 10 share
                          the largest weights, so they tie for every image
  breed_345            -> the same with 345 outputs
"""
import json
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SIDE = 576
MEAN = np.array([0.485, 0.456, 0.406], np.float32)
STD = np.array([0.229, 0.224, 0.225], np.float32)
CLASSES = [("amphibian", 0.8443), ("bird", 0.6083), ("insect", 0.8213), ("mammal", 0.7164),
           ("marine animals", 0.6603), ("reptiles", 0.6425)]
QUERIES = 300


def save(model, path):
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def matmul(path):
    """Y = X @ W + B with fixed weights: a one-node model whose output depends on its input."""
    rng = np.random.default_rng(7)
    w = rng.standard_normal((4, 3)).astype(np.float32)
    b = rng.standard_normal((3,)).astype(np.float32)
    graph = helper.make_graph(
        [helper.make_node("MatMul", ["X", "W"], ["XW"]), helper.make_node("Add", ["XW", "B"], ["Y"])],
        "matmul",
        [helper.make_tensor_value_info("X", TensorProto.FLOAT, [2, 4])],
        [helper.make_tensor_value_info("Y", TensorProto.FLOAT, [2, 3])],
        [numpy_helper.from_array(w, "W"), numpy_helper.from_array(b, "B")],
    )
    save(helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)]), path)
    x = np.arange(8, dtype=np.float32).reshape(2, 4) / 8.0
    y = x @ w + b
    print(json.dumps({"input": x.ravel().tolist(), "shape": [2, 4], "output": y.ravel().tolist()}))


def detector_weights():
    """Logits and boxes as affine functions of the normalised mean colour m = (r, g, b).

    Most queries are silent (logits -12). The active ones are laid out so that one image shows
    cross-class suppression (queries 0/1), containment (6 inside 1), an edge box (3) and
    colour-driven classes; logits 6 and 7 are high everywhere and must never be read."""
    wl = np.zeros((3, QUERIES, 8), np.float32)
    bl = np.full((QUERIES, 8), -12.0, np.float32)
    bl[:, 6:8] = 6.0
    wd = np.zeros((3, QUERIES, 4), np.float32)
    bd = np.tile(np.array([0.5, 0.5, 0.3, 0.3], np.float32), (QUERIES, 1))
    r, g, b = 0, 1, 2

    def query(q, cls, weights, bias, box):
        for channel, w in weights.items():
            wl[channel, q, cls] = w
        bl[q, cls] = bias
        bd[q] = box

    query(0, 1, {r: 3.0}, 0.0, [0.45, 0.5, 0.4, 0.5])
    wd[r, 0, 0] = 0.02
    query(1, 3, {g: 3.0}, 0.2, [0.47, 0.5, 0.4, 0.5])
    query(2, 2, {b: 3.0}, -0.5, [0.2, 0.3, 0.16, 0.2])
    query(3, 5, {}, 3.0, [0.03, 0.6, 0.06, 0.3])
    query(4, 0, {r: 2.0, b: -2.0}, -1.0, [0.8, 0.75, 0.25, 0.3])
    query(5, 4, {b: 2.0, r: -2.0}, -1.5, [0.82, 0.25, 0.2, 0.2])
    query(6, 3, {g: 2.0}, -1.0, [0.47, 0.5, 0.1, 0.1])
    return wl.reshape(3, -1), bl.ravel(), wd.reshape(3, -1), bd.ravel()


def detector_graph(path, labels_values=QUERIES * 8, box_values=QUERIES * 4):
    wl, bl, wd, bd = detector_weights()
    wl, bl = np.resize(wl, (3, labels_values)), np.resize(bl, labels_values)
    wd, bd = np.resize(wd, (3, box_values)), np.resize(bd, box_values)
    labels_shape = [1, labels_values // 8, 8] if labels_values % 8 == 0 else [1, labels_values]
    dets_shape = [1, box_values // 4, 4] if box_values % 4 == 0 else [1, box_values]
    nodes = [
        helper.make_node("ReduceMean", ["input"], ["m"], axes=[2, 3], keepdims=0),
        helper.make_node("MatMul", ["m", "WL"], ["ml"]),
        helper.make_node("Add", ["ml", "BL"], ["lflat"]),
        helper.make_node("Reshape", ["lflat", "LSHAPE"], ["labels"]),
        helper.make_node("MatMul", ["m", "WD"], ["md"]),
        helper.make_node("Add", ["md", "BD"], ["dflat"]),
        helper.make_node("Reshape", ["dflat", "DSHAPE"], ["dets"]),
    ]
    inits = [numpy_helper.from_array(wl, "WL"), numpy_helper.from_array(bl, "BL"),
             numpy_helper.from_array(wd, "WD"), numpy_helper.from_array(bd, "BD"),
             numpy_helper.from_array(np.array(labels_shape, np.int64), "LSHAPE"),
             numpy_helper.from_array(np.array(dets_shape, np.int64), "DSHAPE")]
    graph = helper.make_graph(
        nodes, "detector",
        [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, SIDE, SIDE])],
        [helper.make_tensor_value_info("dets", TensorProto.FLOAT, dets_shape),
         helper.make_tensor_value_info("labels", TensorProto.FLOAT, labels_shape)],
        inits)
    save(helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)]), path)


def sigmoid(x):
    return np.float32(1.0) / (np.float32(1.0) + np.exp(-x))


def decode(boxes, logits):
    """The detector's decoding rules, written independently of the C++ code."""
    q = logits.size // 8
    cands = []
    for i in range(q):
        for c in range(6):
            s = sigmoid(np.float32(logits[i * 8 + c]))
            if s >= np.float32(0.01):
                cands.append((i, float(s), c))
    if len(cands) > q:
        cands = sorted(cands, key=lambda t: -t[1])[:q]
    dets = []
    for i, s, c in cands:
        conf = min(max(float(np.float32(s) ** np.float32(CLASSES[c][1])), 0.0), 1.0)
        if conf < 0.05:
            continue
        cx, cy, w, h = (float(v) for v in boxes[i * 4:i * 4 + 4])
        x1, y1 = min(max(cx - w / 2, 0), 1), min(max(cy - h / 2, 0), 1)
        x2, y2 = min(max(cx + w / 2, 0), 1), min(max(cy + h / 2, 0), 1)
        if x2 <= x1 or y2 <= y1:
            continue
        dets.append({"classIndex": c, "className": CLASSES[c][0], "confidence": conf,
                     "x1": x1, "y1": y1, "x2": x2, "y2": y2})
    dets.sort(key=lambda d: -d["confidence"])

    def iou(a, b):
        iw = max(0.0, min(a["x2"], b["x2"]) - max(a["x1"], b["x1"]))
        ih = max(0.0, min(a["y2"], b["y2"]) - max(a["y1"], b["y1"]))
        inter = iw * ih
        union = (a["x2"] - a["x1"]) * (a["y2"] - a["y1"]) + (b["x2"] - b["x1"]) * (b["y2"] - b["y1"]) - inter
        return inter / union if union > 0 else 0.0

    def inside(a, b):
        t = 1e-6
        return a["x1"] >= b["x1"] - t and a["y1"] >= b["y1"] - t and a["x2"] <= b["x2"] + t and a["y2"] <= b["y2"] + t

    kept, gone = [], [False] * len(dets)
    for i, d in enumerate(dets):
        if gone[i]:
            continue
        kept.append(d)
        for j in range(i + 1, len(dets)):
            if iou(d, dets[j]) > 0.6 or inside(dets[j], d) or inside(d, dets[j]):
                gone[j] = True
    kept = [d for d in kept
            if not ((d["x2"] - d["x1"] < 0.1 and (d["x1"] <= 0.01 or d["x2"] >= 0.99)) or
                    (d["y2"] - d["y1"] < 0.1 and (d["y1"] <= 0.01 or d["y2"] >= 0.99)))]
    return kept[:20]


def detector(path):
    detector_graph(path)
    wl, bl, wd, bd = detector_weights()
    cases = []
    for rgb in ([230, 40, 40], [40, 200, 60], [30, 60, 220], [128, 128, 128], [10, 10, 10]):
        m = ((np.array(rgb, np.float32) / np.float32(255)) - MEAN) / STD
        logits = (m @ wl + bl).astype(np.float32)
        boxes = (m @ wd + bd).astype(np.float32)
        cases.append({"rgb": rgb, "detections": decode(boxes, logits)})
    print(json.dumps({"queries": QUERIES, "cases": cases}))


ENCODER_SIDE = 224
ENCODER_CELLS = 8
EMBEDDING = 1024


def encoder_weights():
    rng = np.random.default_rng(11)
    return rng.standard_normal((3 * ENCODER_CELLS * ENCODER_CELLS, EMBEDDING)).astype(np.float32)


def bioclip_encoder(path, scale=1.0, output="embOutput"):
    """Mean of each 28x28 cell of each plane, flattened, times a fixed 192x1024 matrix."""
    cell = ENCODER_SIDE // ENCODER_CELLS
    w = encoder_weights() * np.float32(scale)
    shape = np.array([1, 3 * ENCODER_CELLS * ENCODER_CELLS], np.int64)
    graph = helper.make_graph(
        [helper.make_node("AveragePool", ["pixel_values"], ["pooled"], kernel_shape=[cell, cell],
                          strides=[cell, cell]),
         helper.make_node("Reshape", ["pooled", "shape"], ["flat"]),
         helper.make_node("MatMul", ["flat", "W"], [output])],
        "bioclip_encoder",
        [helper.make_tensor_value_info("pixel_values", TensorProto.FLOAT,
                                       [1, 3, ENCODER_SIDE, ENCODER_SIDE])],
        [helper.make_tensor_value_info(output, TensorProto.FLOAT, [1, EMBEDDING])],
        [numpy_helper.from_array(w, "W"), numpy_helper.from_array(shape, "shape")],
    )
    save(helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)]), path)
    cases = []
    for rgb in ([200, 40, 90], [128, 128, 128]):
        x = np.repeat(np.array(rgb, np.float32) / np.float32(255), ENCODER_CELLS * ENCODER_CELLS)
        e = (x[None, :] @ w).astype(np.float32)[0]
        n = np.sqrt(np.sum(e * e, dtype=np.float32))
        cases.append({"rgb": rgb, "embedding": (e / n if n > 0 else e).tolist()})
    print(json.dumps({"cases": cases}))


def probability_gate(path, output, scale=1.0, bias=0.0):
    """p = embedding[0] * scale + bias, shape [1, 1]."""
    graph = helper.make_graph(
        [helper.make_node("Slice", ["embedding", "starts", "ends", "axes"], ["first"]),
         helper.make_node("Mul", ["first", "scale"], ["scaled"]),
         helper.make_node("Add", ["scaled", "bias"], [output])],
        "probability_gate",
        [helper.make_tensor_value_info("embedding", TensorProto.FLOAT, [1, EMBEDDING])],
        [helper.make_tensor_value_info(output, TensorProto.FLOAT, [1, 1])],
        [numpy_helper.from_array(np.array([0], np.int64), "starts"),
         numpy_helper.from_array(np.array([1], np.int64), "ends"),
         numpy_helper.from_array(np.array([1], np.int64), "axes"),
         numpy_helper.from_array(np.array([scale], np.float32), "scale"),
         numpy_helper.from_array(np.array([bias], np.float32), "bias")],
    )
    save(helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)]), path)


BREED_SIDE = 256


def breed(path, labels=346):
    """Softmax over (mean red, green, blue) times a 3 x labels matrix."""
    w = np.zeros((3, labels), np.float32)
    w[:, 3] = 4.0
    w[:, 10] = 4.0
    w[0, 20] = 1.0
    shape = np.array([1, 3], np.int64)
    graph = helper.make_graph(
        [helper.make_node("GlobalAveragePool", ["image"], ["pooled"]),
         helper.make_node("Reshape", ["pooled", "shape"], ["flat"]),
         helper.make_node("MatMul", ["flat", "W"], ["logits"]),
         helper.make_node("Softmax", ["logits"], ["probs"], axis=1)],
        "breed",
        [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, BREED_SIDE, BREED_SIDE])],
        [helper.make_tensor_value_info("probs", TensorProto.FLOAT, [1, labels])],
        [numpy_helper.from_array(w, "W"), numpy_helper.from_array(shape, "shape")],
    )
    save(helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)]), path)


if __name__ == "__main__":
    kinds = {
        "matmul": matmul,
        "detector": detector,
        "detector_bad_labels": lambda p: detector_graph(p, labels_values=QUERIES * 8 + 4),
        "detector_bad_boxes": lambda p: detector_graph(p, box_values=QUERIES * 4 - 4),
        "bioclip_encoder": bioclip_encoder,
        "bioclip_encoder_zero": lambda p: bioclip_encoder(p, scale=0.0),
        "bioclip_encoder_bad_output": lambda p: bioclip_encoder(p, output="features"),
        "animal_gate": lambda p: probability_gate(p, "p_fp"),
        "animal_gate_reject": lambda p: probability_gate(p, "p_fp", scale=0.0, bias=1.0),
        "insect_gate": lambda p: probability_gate(p, "p_insect"),
        "breed": breed,
        "breed_345": lambda p: breed(p, labels=345),
    }
    if len(sys.argv) != 3 or sys.argv[1] not in kinds:
        sys.exit(__doc__)
    kinds[sys.argv[1]](sys.argv[2])
