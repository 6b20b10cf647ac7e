# A local FTP server for the internet layer's tests: serves the folder given as the first
# argument on 127.0.0.1 (a free port, printed with the process id on the first line) to the
# user "user" with the password "secret" and to anonymous users, both read-only. The file
# "liar.bin" announces 5000 bytes more than it has.
import logging
import os
import sys

try:
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer
except ImportError:
    print("0 0 no-pyftpdlib", flush=True)
    sys.exit(0)

logging.basicConfig(level=logging.CRITICAL)
root = sys.argv[1]


class Handler(FTPHandler):
    def ftp_SIZE(self, path):
        if os.path.basename(path) == "liar.bin":
            self.respond("213 %d" % (os.path.getsize(path) + 5000))
            return
        return FTPHandler.ftp_SIZE(self, path)


authorizer = DummyAuthorizer()
authorizer.add_user("user", "secret", root, perm="elr")
authorizer.add_anonymous(root)
Handler.authorizer = authorizer
Handler.banner = "vnw test ftp"
Handler.timeout = 30
Handler.auth_failed_timeout = 0.01

server = FTPServer(("127.0.0.1", 0), Handler)
print(server.socket.getsockname()[1], os.getpid(), flush=True)
server.serve_forever()
