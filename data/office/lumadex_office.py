#!/usr/bin/python3
"""Drives one headless LibreOffice instance for Lumadex, one step per request.

Lumadex starts this helper in a process group of its own; the helper starts soffice (which stays in
that group) with a private profile, connects to it over UNO and then answers requests on standard
input, one line each, with one line on standard output:

    open <file-url> <kind>   load the document read-only, hidden, macros off, links not updated;
                             a damaged package of that kind is repaired where LibreOffice can
    save <file-url> <kind>   store the open document as Office Open XML; kind: docx, xlsx or pptx
    close                    close the open document
    quit                     end LibreOffice and the helper

The answer is "ok" or "err <text>" (one line). At start-up the helper answers "ready" once the
instance accepts UNO calls, followed by the socket files the instance creates (to be removed once
it has been ended), or "err <text>" and ends. Each step is answered before the next request
is read, so Lumadex can time every step and end the whole process group when one hangs.

The helper never outlives Lumadex: when its standard input closes or its parent goes away it ends
its process group, LibreOffice included.
"""

import os
import signal
import subprocess
import sys
import threading
import time

# The UNO modules live beside LibreOffice on some installations.
for _extra in ("/usr/lib/libreoffice/program", "/opt/libreoffice/program"):
    if os.path.isdir(_extra) and _extra not in sys.path:
        sys.path.append(_extra)

FILTERS = {
    "docx": ("MS Word 2007 XML", "com.sun.star.text.TextDocument", "文字处理文档"),
    "xlsx": ("Calc MS Excel 2007 XML", "com.sun.star.sheet.SpreadsheetDocument", "电子表格"),
    "pptx": ("Impress MS PowerPoint 2007 XML", "com.sun.star.presentation.PresentationDocument",
             "演示文稿"),
}


def one_line(text):
    return " ".join(str(text).split())


def describe(exc):
    message = getattr(exc, "Message", None) or str(exc)
    return one_line(type(exc).__name__ + (": " + message if message else ""))


class Channel:
    """The request and answer lines. Standard output is kept for answers only: anything a library
    prints goes to standard error instead."""

    def __init__(self):
        self.out = os.fdopen(os.dup(1), "w", encoding="utf-8", newline="\n")
        os.dup2(2, 1)
        self.inp = sys.stdin.buffer

    def answer(self, text):
        self.out.write(one_line(text) + "\n")
        self.out.flush()

    def request(self):
        line = self.inp.readline()
        if not line:
            return None
        return line.decode("utf-8", "replace").rstrip("\r\n")


def end_group():
    try:
        os.killpg(0, signal.SIGKILL)
    finally:
        os._exit(1)


def watch_parent(parent):
    while True:
        time.sleep(0.5)
        if os.getppid() != parent:
            end_group()


def is_zip(url):
    import uno
    try:
        with open(uno.fileUrlToSystemPath(url), "rb") as f:
            return f.read(4) == b"PK\x03\x04"
    except OSError:
        return False


def property_values(**values):
    from com.sun.star.beans import PropertyValue
    result = []
    for name, value in values.items():
        p = PropertyValue()
        p.Name = name
        p.Value = value
        result.append(p)
    return tuple(result)


class Office:
    def __init__(self, soffice, profile_url, pipe_name, start_limit):
        self.soffice = soffice
        self.profile_url = profile_url
        self.pipe_name = pipe_name
        self.start_limit = start_limit
        self.process = None
        self.desktop = None
        self.document = None

    def start(self):
        import uno
        from com.sun.star.connection import NoConnectException

        accept = "pipe,name=%s;urp;StarOffice.ComponentContext" % self.pipe_name
        self.process = subprocess.Popen(
            [self.soffice, "--headless", "--invisible", "--nocrashreport", "--nodefault",
             "--nologo", "--nofirststartwizard", "--norestore", "--nolockcheck",
             "-env:UserInstallation=" + self.profile_url, "--accept=" + accept],
            stdin=subprocess.DEVNULL, stdout=sys.stderr, stderr=sys.stderr, close_fds=True)
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext(
            "com.sun.star.bridge.UnoUrlResolver", local)
        deadline = time.monotonic() + self.start_limit
        while True:
            try:
                context = resolver.resolve(
                    "uno:pipe,name=%s;urp;StarOffice.ComponentContext" % self.pipe_name)
                break
            except NoConnectException:
                code = self.process.poll()
                if code is not None and code != 81:
                    raise RuntimeError("soffice exited with status %d before accepting calls" % code)
                if time.monotonic() > deadline:
                    raise RuntimeError("soffice did not accept calls within %d s" % self.start_limit)
                time.sleep(0.05)
        self.desktop = context.ServiceManager.createInstanceWithContext(
            "com.sun.star.frame.Desktop", context)

    def socket_files(self):
        """The socket files this instance creates; a killed instance leaves them behind."""
        import hashlib
        base = "/tmp" if os.access("/tmp", os.W_OK) else "/var/tmp"
        uid = os.getuid()
        digest = hashlib.md5(self.profile_url.encode("utf-16-le")).hexdigest()
        return ["%s/OSL_PIPE_%d_%s" % (base, uid, self.pipe_name),
                "%s/OSL_PIPE_%d_SingleOfficeIPC_%s" % (base, uid, digest)]

    def open(self, url, kind):
        if self.document is not None:
            self.close()
        props = dict(Hidden=True, ReadOnly=True, MacroExecutionMode=0, UpdateDocMode=0,
                     RepairPackage=True, Silent=True)
        document = self.desktop.loadComponentFromURL(url, "_blank", 0, property_values(**props))
        if document is None and is_zip(url):
            # A damaged Office Open XML package defeats type detection; named explicitly, the
            # import filter reads what the package still holds.
            props["FilterName"] = FILTERS[kind][0]
            document = self.desktop.loadComponentFromURL(url, "_blank", 0, property_values(**props))
        if document is None:
            raise RuntimeError("LibreOffice could not load the document")
        self.document = document

    def save(self, url, kind):
        if self.document is None:
            raise RuntimeError("no open document")
        filter_name, service, label = FILTERS[kind]
        if not self.document.supportsService(service):
            raise RuntimeError("the document is not a %s (%s)" % (label, service))
        props = property_values(FilterName=filter_name, Overwrite=True)
        self.document.storeToURL(url, props)

    def close(self):
        document, self.document = self.document, None
        if document is None:
            return
        try:
            document.close(True)
        except Exception:
            document.dispose()

    def quit(self):
        try:
            if self.document is not None:
                self.close()
            if self.desktop is not None:
                self.desktop.terminate()
        except Exception:
            pass


def main(argv):
    args = dict(zip(argv[1::2], argv[2::2]))
    channel = Channel()
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    threading.Thread(target=watch_parent, args=(os.getppid(),), daemon=True).start()
    try:
        office = Office(args["--soffice"], args["--profile"], args["--pipe"],
                        float(args.get("--start-limit", "60")))
        office.start()
    except Exception as exc:  # any failure to start is reported, then the group ends
        channel.answer("err " + describe(exc))
        end_group()
    channel.answer(" ".join(["ready"] + office.socket_files()))

    while True:
        line = channel.request()
        if line is None:
            end_group()
        verb, _, rest = line.partition(" ")
        try:
            if verb == "open":
                url, _, kind = rest.rpartition(" ")
                if kind not in FILTERS:
                    raise ValueError("unknown kind " + kind)
                office.open(url, kind)
            elif verb == "save":
                url, _, kind = rest.rpartition(" ")
                if kind not in FILTERS:
                    raise ValueError("unknown kind " + kind)
                office.save(url, kind)
            elif verb == "close":
                office.close()
            elif verb == "quit":
                office.quit()
                channel.answer("ok")
                end_group()
            else:
                raise ValueError("unknown request " + verb)
        except Exception as exc:
            channel.answer("err " + describe(exc))
            continue
        channel.answer("ok")


if __name__ == "__main__":
    main(sys.argv)
