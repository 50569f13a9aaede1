"""A minimal QMP client for the guest stage: runs one command on QEMU's monitor socket and
prints its "return" as JSON.
    qmp.py SOCKET COMMAND [ARGUMENTS-AS-JSON]"""

import json
import socket
import sys


def main():
    path, command = sys.argv[1], sys.argv[2]
    arguments = json.loads(sys.argv[3]) if len(sys.argv) > 3 else {}
    with socket.socket(socket.AF_UNIX) as sock:
        sock.settimeout(10)
        sock.connect(path)
        stream = sock.makefile("rw")
        json.loads(stream.readline())  # the greeting
        for request in ({"execute": "qmp_capabilities"},
                        {"execute": command, "arguments": arguments}):
            stream.write(json.dumps(request) + "\n")
            stream.flush()
            while True:
                reply = json.loads(stream.readline())
                if "event" not in reply:
                    break
            if "error" in reply:
                print(json.dumps(reply["error"]))
                return 1
        print(json.dumps(reply.get("return")))
    return 0


if __name__ == "__main__":
    sys.exit(main())
