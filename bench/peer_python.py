"""The Python peer: a websockets server that answers "hello" with "ready" and stores an
"upload_fx" the plain way (parse the JSON, decode the Base64, write the file).

usage: peer_python.py PORT TOKEN UPLOAD_DIR
"""
import asyncio
import base64
import json
import os
import sys

import websockets


async def serve(port, token, upload_dir):
    async def chat(ws, path=None):
        async for text in ws:
            try:
                m = json.loads(text)
            except ValueError:
                continue
            if m.get("token") != token:
                await ws.send(json.dumps({"type": "error", "msg": "bad token"}))
            elif m.get("type") == "hello":
                await ws.send(json.dumps({"type": "ready"}))
            elif m.get("type") == "upload_fx":
                data = base64.b64decode(m.get("data", ""))
                path = os.path.join(upload_dir, "upload.bin")
                with open(path, "wb") as f:
                    f.write(data)
                    f.flush()
                    os.fsync(f.fileno())
                await ws.send(json.dumps({"type": "uploaded", "ok": True, "name": m.get("name")}))
            else:
                await ws.send(json.dumps({"type": "error", "msg": "unknown type"}))

    async with websockets.serve(chat, "127.0.0.1", port, max_size=None, compression=None):
        print("listening", port, flush=True)
        await asyncio.Future()


if __name__ == "__main__":
    asyncio.run(serve(int(sys.argv[1]), sys.argv[2], sys.argv[3]))
