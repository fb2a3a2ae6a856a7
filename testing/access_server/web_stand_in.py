# The access server's web service for the TLS service's update tests: the
# documents of a folder over HTTP/1.1 (connections kept open, error answers
# close them) as python's http.server serves them, and the configuration
# check, a POST to /websrv/resources/, answered with the status the test
# wrote into the folder's ".check-status" (304 when there is none). Every
# request is logged with its Host header, and a POST with its body.
#
#   python3.11 web_stand_in.py PORT FOLDER
#
# With PORT 0 the system picks a free port, which the first line names.
import functools
import http.server
import os
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_request(self, code="-", size="-"):
        super().log_request(code, size)
        self.log_message("Host: %s", self.headers.get("Host", ""))

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length > 0 else b""
        self.log_message("Body: %s", body.decode("utf-8", "replace"))
        if self.path.split("?", 1)[0] != "/websrv/resources/":
            self.send_error(404)
            return
        try:
            with open(os.path.join(self.directory, ".check-status")) as f:
                status = int(f.read().strip() or "304")
        except (OSError, ValueError):
            status = 304
        self.send_response(status)
        self.send_header("Content-Length", "0")
        self.end_headers()


def main():
    port, folder = int(sys.argv[1]), sys.argv[2]
    handler = functools.partial(Handler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    print("Serving HTTP on 127.0.0.1 port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
