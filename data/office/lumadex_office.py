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

The answer is "ok" or "err <text>" (one line), with two more answers:
    not-a-document           (open) the file has an office suffix, LibreOffice could only import it
                             as plain text or CSV, and its bytes are binary: it is neither
    ok text                  (save) a word-processing document that offers no .docx export (or
                             whose export failed) was stored as UTF-8 text instead; the file at
                             <file-url> holds that text

Before it starts LibreOffice the helper answers "sockets" followed by the socket files the instance
will create, which a killed instance leaves in /tmp (LibreOffice puts its pipes there whatever
TMPDIR says); Lumadex removes them once it has ended the group, also when the start fails. Then it
answers "ready" once the instance accepts UNO calls, or "err <text>" and ends. Each step is
answered before the next request is read, so Lumadex can time every step and end the whole process
group when one hangs.

Options: --soffice, --profile (file URL), --pipe, --start-limit (seconds) and --docx-filter (the
Writer export filter for .docx; tests name a missing one to take the text way).

The helper never outlives Lumadex: the moment its request socket closes, or SIGTERM arrives (Lumadex
asks for it on its own death), it ends its process group, LibreOffice included, before anything
else, whatever the main thread is doing. The socket files are written to <profile folder>/../sockets
before LibreOffice starts, so that a later run of Lumadex finds them even when nobody read the answer.
"""

import os
import select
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

# The Writer family: LibreOffice opens a web page saved as .doc as a Writer/Web document and a master
# document as a global document; each is as readable as a text document. Each has a UTF-8 text
# export of its own for when it offers no .docx export.
WRITER_TEXT_EXPORTS = {
    "com.sun.star.text.TextDocument": "Text (encoded)",
    "com.sun.star.text.WebDocument": "Text (encoded) (StarWriter/Web)",
    "com.sun.star.text.GlobalDocument": "Text (encoded) (StarWriter/GlobalDocument)",
}

# Suffixes of formats that are never plain text. LibreOffice falls back to its plain-text (Writer)
# or CSV (Calc) import for a file it recognises as nothing else, which turns random bytes into pages
# of junk; such a file is refused unless its bytes really are text.
BINARY_SUFFIXES = {".doc", ".docx", ".xls", ".xlsx", ".ppt", ".pptx", ".wps", ".et"}
TEXT_MEDIA_TYPES = {"text/plain", "text/csv", "text/comma-separated-values",
                    "text/tab-separated-values"}
# Control characters that text files do carry.
TEXT_CONTROLS = {0x09, 0x0A, 0x0C, 0x0D}
CONTROL_BYTES = [bytes([c]) for c in list(range(0x20)) + [0x7F] if c not in TEXT_CONTROLS]
# Above this share of control characters a file is binary, even without a NUL byte.
CONTROL_LIMIT = 0.05
FILTER_FLAG_EXPORT = 0x2


class NotADocument(Exception):
    """The file is neither a document of its format nor text."""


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


SOCKET_FILES = []


def end_group():
    try:
        # LibreOffice does not remove its pipes when it is killed.
        for path in SOCKET_FILES:
            try:
                os.unlink(path)
            except OSError:
                pass
        os.killpg(0, signal.SIGKILL)
    finally:
        os._exit(1)


def watch_for_the_end(wakeup):
    """Ends the group when the request socket closes (Lumadex ended or dropped the instance) or a
    terminating signal arrives. Runs in a thread of its own: the main thread may be stuck in a UNO
    call for minutes, and a Python signal handler would only run once that call returns; the signal's
    byte on the wake-up pipe is written by the C handler at once."""
    watch = select.poll()
    watch.register(0, select.POLLRDHUP)  # POLLHUP and POLLERR are always reported
    watch.register(wakeup, select.POLLIN)
    while True:
        for fd, events in watch.poll():
            if fd == wakeup or events & (select.POLLRDHUP | select.POLLHUP | select.POLLERR |
                                         select.POLLNVAL):
                end_group()


def install_end_watch():
    wakeup_read, wakeup_write = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
    signal.set_wakeup_fd(wakeup_write)
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(sig, lambda *_: end_group())
    threading.Thread(target=watch_for_the_end, args=(wakeup_read,), daemon=True).start()


def record_sockets(profile_url, sockets):
    """Writes the socket files beside the profile, in Lumadex's private folder."""
    import uno
    try:
        folder = os.path.dirname(uno.fileUrlToSystemPath(profile_url).rstrip("/"))
        temp = os.path.join(folder, "sockets.tmp")
        with open(temp, "w", encoding="utf-8") as f:
            f.write(" ".join(sockets) + "\n")
        os.replace(temp, os.path.join(folder, "sockets"))
    except (OSError, ValueError) as exc:  # the answer line still names them
        print("cannot record the socket files: " + describe(exc), file=sys.stderr)


def is_zip(url):
    import uno
    try:
        with open(uno.fileUrlToSystemPath(url), "rb") as f:
            return f.read(4) == b"PK\x03\x04"
    except OSError:
        return False


def has_binary_bytes(path):
    """Whether the file holds a NUL byte or more than CONTROL_LIMIT control characters other than
    TAB, LF, FF and CR. Text in UTF-16 (with its byte order mark) is judged by its characters."""
    with open(path, "rb") as f:
        head = f.read(2)
        if head in (b"\xff\xfe", b"\xfe\xff"):
            try:
                text = (head + f.read()).decode("utf-16")
            except UnicodeDecodeError:
                return True
            if "\0" in text:
                return True
            controls = sum(text.count(c.decode("ascii")) for c in CONTROL_BYTES)
            return controls > CONTROL_LIMIT * max(1, len(text))
        f.seek(0)
        total = 0
        controls = 0
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                break
            if b"\0" in chunk:
                return True
            total += len(chunk)
            controls += sum(chunk.count(c) for c in CONTROL_BYTES)
    return controls > CONTROL_LIMIT * max(1, total)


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
    def __init__(self, soffice, profile_url, pipe_name, start_limit, docx_filter):
        self.soffice = soffice
        self.profile_url = profile_url
        self.pipe_name = pipe_name
        self.start_limit = start_limit
        self.docx_filter = docx_filter
        self.process = None
        self.context = None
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
        self.context = context
        self.desktop = context.ServiceManager.createInstanceWithContext(
            "com.sun.star.frame.Desktop", context)

    def socket_files(self):
        """The socket files this instance creates; a killed instance leaves them behind. The pipe
        of the single-instance check is named by the MD5 digest of the profile URL (UTF-16), each
        byte written in hexadecimal without padding: LibreOffice writes 0x0a as "a", not "0a"."""
        import hashlib
        base = "/tmp" if os.access("/tmp", os.W_OK) else "/var/tmp"
        uid = os.getuid()
        digest = hashlib.md5(self.profile_url.encode("utf-16-le")).digest()
        return ["%s/OSL_PIPE_%d_%s" % (base, uid, self.pipe_name),
                "%s/OSL_PIPE_%d_SingleOfficeIPC_%s" % (base, uid, "".join("%x" % b for b in digest))]

    def service(self, name):
        return self.context.ServiceManager.createInstanceWithContext(name, self.context)

    def imports_as_text(self, type_name):
        """Whether documents of this detected type can only come in through a plain-text or CSV
        import filter."""
        if not type_name:
            return False
        types = self.service("com.sun.star.document.TypeDetection")
        if not types.hasByName(type_name):
            return False
        media = {p.Name: p.Value for p in types.getByName(type_name)}.get("MediaType", "")
        return type_name == "generic_Text" or media in TEXT_MEDIA_TYPES

    def filter_type(self, filter_name):
        filters = self.service("com.sun.star.document.FilterFactory")
        if not filter_name or not filters.hasByName(filter_name):
            return ""
        return {p.Name: p.Value for p in filters.getByName(filter_name)}.get("Type", "")

    def offers_export(self, filter_name):
        filters = self.service("com.sun.star.document.FilterFactory")
        if not filter_name or not filters.hasByName(filter_name):
            return False
        flags = {p.Name: p.Value for p in filters.getByName(filter_name)}.get("Flags", 0)
        return bool(flags & FILTER_FLAG_EXPORT)

    def detected_type(self, url):
        types = self.service("com.sun.star.document.TypeDetection")
        try:
            type_name, _ = types.queryTypeByDescriptor(property_values(URL=url), True)
        except Exception:
            return ""
        return type_name

    def load_model(self, url, props):
        """Loads the document as a model alone, without a frame or a view: nothing of the office's
        user interface is made for it. With a view, even a hidden one, Writer lays out the margin
        windows of a document's comments on the next turn of its event loop; a LibreOffice
        installed without its user interface (the -nogui packages) lacks their dialog
        descriptions and aborts there, between our open and save requests. The conversion needs
        the model only. None when no import filter takes the file."""
        filter_name = props.get("FilterName", "")
        if not filter_name:
            types = self.service("com.sun.star.document.TypeDetection")
            try:
                type_name, descriptor = types.queryTypeByDescriptor(
                    property_values(URL=url, **props), True)
            except Exception:
                return None
            filter_name = {p.Name: p.Value for p in descriptor}.get("FilterName", "")
            if not filter_name and type_name and types.hasByName(type_name):
                filter_name = {p.Name: p.Value
                               for p in types.getByName(type_name)}.get("PreferredFilter", "")
        filters = self.service("com.sun.star.document.FilterFactory")
        if not filter_name or not filters.hasByName(filter_name):
            return None
        service = {p.Name: p.Value for p in filters.getByName(filter_name)}.get(
            "DocumentService", "")
        if not service:
            return None
        model = self.service(service)
        if model is None:
            return None
        try:
            model.load(property_values(**dict(props, URL=url, FilterName=filter_name)))
        except Exception:
            try:
                model.close(True)
            except Exception:
                model.dispose()
            raise
        return model

    def open(self, url, kind):
        import uno
        if self.document is not None:
            self.close()
        path = uno.fileUrlToSystemPath(url)
        office_suffix = os.path.splitext(path)[1].lower() in BINARY_SUFFIXES
        binary = None  # judged once, and only when a text import is in question
        # Refused before loading: the text import of junk is slow (64 KB take seconds, 5 MB take
        # minutes), so the watchdog would end the instance first and the reason would be lost. A
        # ZIP package is left to the load: a damaged one is detected as text here, yet the load
        # takes it to the repair below.
        if office_suffix and not is_zip(url) and self.imports_as_text(self.detected_type(url)):
            binary = has_binary_bytes(path)
            if binary:
                raise NotADocument()
        props = dict(Hidden=True, ReadOnly=True, MacroExecutionMode=0, UpdateDocMode=0,
                     RepairPackage=True, Silent=True)
        zip_package = is_zip(url)
        try:
            document = self.load_model(url, props)
        except Exception:
            if not zip_package:
                raise
            document = None
        if document is None and zip_package:
            # A damaged Office Open XML package defeats type detection (it is taken for text, and
            # the text import refuses it); named explicitly, the import filter reads what the
            # package still holds.
            props["FilterName"] = FILTERS[kind][0]
            document = self.load_model(url, props)
        if document is None:
            raise RuntimeError("LibreOffice could not load the document")
        self.document = document
        # The filter the load took can differ from the detected type; it decides.
        if office_suffix:
            loaded = {p.Name: p.Value for p in document.getArgs()}.get("FilterName", "")
            if self.imports_as_text(self.filter_type(loaded)):
                if binary is None:
                    binary = has_binary_bytes(path)
                if binary:
                    self.close()
                    raise NotADocument()

    def save(self, url, kind):
        """Stores the copy; answers whether it is UTF-8 text rather than Office Open XML."""
        if self.document is None:
            raise RuntimeError("no open document")
        filter_name, service, label = FILTERS[kind]
        if kind == "docx":
            return self.save_writer(url)
        if not self.document.supportsService(service):
            raise RuntimeError("the document is not a %s (%s)" % (label, service))
        self.document.storeToURL(url, property_values(FilterName=filter_name, Overwrite=True))
        return False

    def save_writer(self, url):
        family = [s for s in WRITER_TEXT_EXPORTS if self.document.supportsService(s)]
        if not family:
            raise RuntimeError("the document is not a %s (%s)" % (FILTERS["docx"][2],
                                                                  ", ".join(WRITER_TEXT_EXPORTS)))
        failure = None
        if self.offers_export(self.docx_filter):
            try:
                self.document.storeToURL(
                    url, property_values(FilterName=self.docx_filter, Overwrite=True))
                return False
            except Exception as exc:  # the document refused that export: its text still serves
                print("docx export failed, storing the text: " + describe(exc), file=sys.stderr)
                failure = exc
        try:
            self.document.storeToURL(url, property_values(
                FilterName=WRITER_TEXT_EXPORTS[family[0]], FilterOptions="UTF8,LF", Overwrite=True))
        except Exception as exc:
            if failure is not None:
                raise RuntimeError("%s; as text: %s" % (describe(failure), describe(exc)))
            raise
        return True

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
    install_end_watch()
    try:
        office = Office(args["--soffice"], args["--profile"], args["--pipe"],
                        float(args.get("--start-limit", "60")),
                        args.get("--docx-filter", FILTERS["docx"][0]))
        SOCKET_FILES.extend(office.socket_files())
        record_sockets(office.profile_url, SOCKET_FILES)
        channel.answer(" ".join(["sockets"] + SOCKET_FILES))
        office.start()
    except Exception as exc:  # any failure to start is reported, then the group ends
        channel.answer("err " + describe(exc))
        end_group()
    channel.answer("ready")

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
                try:
                    office.open(url, kind)
                except NotADocument:
                    channel.answer("not-a-document")
                    continue
            elif verb == "save":
                url, _, kind = rest.rpartition(" ")
                if kind not in FILTERS:
                    raise ValueError("unknown kind " + kind)
                if office.save(url, kind):
                    channel.answer("ok text")
                    continue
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
