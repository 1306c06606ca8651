#!/usr/bin/python3
"""A scripted server for odd SMTP replies. Serves one connection on a loopback
port, then exits.

  scriptedsmtp.py STEPS_JSON

STEPS_JSON is a list of steps: ["send", TEXT] writes TEXT (UTF-8),
["read"] reads one line, ["readdata"] reads lines up to and including the
line ".", ["sleep", MS] pauses, ["close"] closes the connection at once,
["flood", TEXT, BYTES] sends TEXT again and again until BYTES are out or
the client hangs up, then prints "SENT <bytes sent>".
After the last step the server keeps reading until the client goes. Prints "PORT <n>"
once it listens, "RECV <json line>" for every line read, then "DONE".
"""
import json
import socket
import sys
import time

steps = json.loads(sys.argv[1])
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(1)
listener.settimeout(120)
print("PORT %d" % listener.getsockname()[1], flush=True)

connection, _ = listener.accept()
connection.settimeout(120)
reader = connection.makefile("rb")


def read_line():
    line = reader.readline()
    if line:
        print("RECV " + json.dumps(line.decode("utf-8", "replace")), flush=True)
    return line


closed = False
try:
    for step in steps:
        if step[0] == "send":
            connection.sendall(step[1].encode("utf-8"))
        elif step[0] == "read":
            if not read_line():
                break
        elif step[0] == "readdata":
            while True:
                line = read_line()
                if not line or line == b".\r\n":
                    break
        elif step[0] == "sleep":
            time.sleep(step[1] / 1000.0)
        elif step[0] == "flood":
            chunk = step[1].encode("utf-8") * max(1, 65536 // max(1, len(step[1].encode("utf-8"))))
            sent = 0
            try:
                while sent < step[2]:
                    sent += connection.send(chunk)
            except (socket.timeout, ConnectionError):
                pass
            print("SENT %d" % sent, flush=True)
            closed = True
            break
        elif step[0] == "close":
            closed = True
            break
    while not closed and read_line():
        pass
except (socket.timeout, ConnectionError):
    pass
finally:
    reader.close()
    connection.close()
    listener.close()
    print("DONE", flush=True)
