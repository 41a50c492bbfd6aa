#!/usr/bin/python3
"""Writes tiny stand-ins for the subject-mask and eye-detector models (opset 17, IR 8).

usage: analysis_models.py mask OUT.onnx            input.1 [1,3,320,320] -> channel mean [1,1,320,320]
       analysis_models.py mask_small OUT.onnx      the same pooled to [1,1,160,160]
       analysis_models.py mask_constant OUT.onnx   a constant [1,1,320,320] whatever the input
       analysis_models.py mask_ramp OUT.onnx       output value y * 320 + x whatever the input
       analysis_models.py eyes OUT.onnx JSON       image [1,3,640,640] -> fixed "boxes" and "scores"
                                                   from JSON {"boxes": [[l,t,r,b], ...], "scores": [...]}
       analysis_models.py eyes_no_scores OUT.onnx  an eye model whose only output is "boxes"
"""
import json
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def save(nodes, name, inputs, outputs, inits, path):
    graph = helper.make_graph(nodes, name, inputs, outputs, inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def mask_input():
    return [helper.make_tensor_value_info("input.1", TensorProto.FLOAT, [1, 3, 320, 320])]


def mask(path):
    # Brighter pixels (higher normalised mean) read as subject.
    save([helper.make_node("ReduceMean", ["input.1"], ["heat"], axes=[1], keepdims=1)], "mask",
         mask_input(), [helper.make_tensor_value_info("heat", TensorProto.FLOAT, [1, 1, 320, 320])],
         [], path)


def mask_small(path):
    save([helper.make_node("ReduceMean", ["input.1"], ["m"], axes=[1], keepdims=1),
          helper.make_node("AveragePool", ["m"], ["heat"], kernel_shape=[2, 2], strides=[2, 2])],
         "mask_small", mask_input(),
         [helper.make_tensor_value_info("heat", TensorProto.FLOAT, [1, 1, 160, 160])], [], path)


def mask_constant(path):
    zero = numpy_helper.from_array(np.array(0.0, dtype=np.float32), "zero")
    level = numpy_helper.from_array(np.array(0.7, dtype=np.float32), "level")
    save([helper.make_node("ReduceMean", ["input.1"], ["m"], axes=[1], keepdims=1),
          helper.make_node("Mul", ["m", "zero"], ["z"]),
          helper.make_node("Add", ["z", "level"], ["heat"])],
         "mask_constant", mask_input(),
         [helper.make_tensor_value_info("heat", TensorProto.FLOAT, [1, 1, 320, 320])],
         [zero, level], path)


def mask_ramp(path):
    zero = numpy_helper.from_array(np.array(0.0, dtype=np.float32), "zero")
    ramp = numpy_helper.from_array(np.arange(320 * 320, dtype=np.float32).reshape(1, 1, 320, 320), "ramp")
    save([helper.make_node("ReduceMean", ["input.1"], ["m"], axes=[1], keepdims=1),
          helper.make_node("Mul", ["m", "zero"], ["z"]),
          helper.make_node("Add", ["z", "ramp"], ["heat"])],
         "mask_ramp", mask_input(),
         [helper.make_tensor_value_info("heat", TensorProto.FLOAT, [1, 1, 320, 320])],
         [zero, ramp], path)


def eye_nodes(boxes, scores):
    """Fixed outputs that still read the input, so the graph uses it."""
    zero = numpy_helper.from_array(np.array(0.0, dtype=np.float32), "zero")
    b = numpy_helper.from_array(np.array(boxes, dtype=np.float32).reshape(-1, 4), "b")
    s = numpy_helper.from_array(np.array(scores, dtype=np.float32).reshape(-1), "s")
    nodes = [helper.make_node("ReduceMean", ["image"], ["m"], keepdims=0),
             helper.make_node("Mul", ["m", "zero"], ["z"]),
             helper.make_node("Add", ["b", "z"], ["boxes"]),
             helper.make_node("Add", ["s", "z"], ["scores"])]
    return nodes, [zero, b, s]


def eye_input():
    return [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, 640, 640])]


def eyes(path, spec):
    d = json.loads(spec)
    nodes, inits = eye_nodes(d["boxes"], d["scores"])
    save(nodes, "eyes", eye_input(),
         [helper.make_tensor_value_info("boxes", TensorProto.FLOAT, [len(d["boxes"]), 4]),
          helper.make_tensor_value_info("scores", TensorProto.FLOAT, [len(d["scores"])])],
         inits, path)


def eyes_no_scores(path):
    nodes, inits = eye_nodes([[1, 2, 3, 4]], [0.9])
    save(nodes[:3], "eyes_no_scores", eye_input(),
         [helper.make_tensor_value_info("boxes", TensorProto.FLOAT, [1, 4])], inits[:2], path)


if __name__ == "__main__":
    simple = {"mask": mask, "mask_small": mask_small, "mask_constant": mask_constant,
              "mask_ramp": mask_ramp,
              "eyes_no_scores": eyes_no_scores}
    if len(sys.argv) == 3 and sys.argv[1] in simple:
        simple[sys.argv[1]](sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "eyes":
        eyes(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
