#!/usr/bin/python3
"""Writes tiny ONNX stand-in models for tests (opset 17, IR 8) and prints what numpy expects.

usage: onnx_models.py matmul OUT.onnx   -> prints {"input": [...], "shape": [...], "output": [...]}
"""
import json
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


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


if __name__ == "__main__":
    kinds = {"matmul": matmul}
    if len(sys.argv) != 3 or sys.argv[1] not in kinds:
        sys.exit(__doc__)
    kinds[sys.argv[1]](sys.argv[2])
