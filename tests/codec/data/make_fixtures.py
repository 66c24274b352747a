#!/usr/bin/env python3
"""Makes the archives of other ZIP tools that the codec tests read.

Run from this folder; needs python3 and the zip command. The outputs are
committed, so the tests do not depend on either tool's exact version.
"""
import os
import subprocess
import tempfile
import zipfile


def rich_text():
    lines = [r"{\rtf1\ansi\deff0{\fonttbl{\f0 Arial;}}\f0\fs20"]
    for n in range(1, 41):
        lines.append(r"\par Step %d: the observer registers with its subject and is told of change %d." % (n, n * 7))
    lines.append("}")
    return ("\r\n".join(lines)).encode("ascii")


def main():
    text = rich_text()
    assert len(text) >= 1000
    with open("TEST.DDD.rtf", "wb") as f:
        f.write(text)

    info = zipfile.ZipInfo("TEST.DDD", date_time=(2024, 5, 17, 10, 30, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    with zipfile.ZipFile("python_zipfile.zip", "w") as z:
        z.writestr(info, text)

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "TEST.DDD")
        with open(path, "wb") as f:
            f.write(text)
        os.utime(path, (1715941800, 1715941800))
        out = os.path.abspath("zip_command.zip")
        if os.path.exists(out):
            os.remove(out)
        subprocess.run(["zip", "-q", "-X", "-9", out, "TEST.DDD"], cwd=tmp, check=True)


if __name__ == "__main__":
    main()
