"""Writes a NuGet package (a zip in the OPC layout NuGet reads): the .nuspec, [Content_Types].xml,
_rels/.rels, and the files given as PATH_IN_PACKAGE=FILE.

    make_nupkg.py OUT.nupkg ID VERSION COMMIT PATH_IN_PACKAGE=FILE...
"""

import sys
import zipfile
from xml.sax.saxutils import escape

out, package_id, version, commit, *entries = sys.argv[1:]
files = [entry.split("=", 1) for entry in entries]

nuspec = f"""<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd">
  <metadata>
    <id>{escape(package_id)}</id>
    <version>{escape(version)}</version>
    <authors>ZelvoDll maintainers</authors>
    <license type="expression">MIT</license>
    <requireLicenseAcceptance>false</requireLicenseAcceptance>
    <description>Talk to the Zelvo device over a serial port from .NET: the ZelvoDll library's \
C ABI as Zelvo.Native and the ZelvoPort class, with the native library for Windows x64 and x86 \
and Linux x64 inside.</description>
    <tags>serial rs232 rfc2217 zelvo</tags>
    <repository type="git" branch="main" commit="{escape(commit)}" />
    <dependencies>
      <group targetFramework=".NETFramework4.6.2" />
    </dependencies>
  </metadata>
</package>
"""

extensions = sorted({name.rsplit(".", 1)[-1].lower() for name, _ in files} | {"nuspec", "rels"})
types = {"rels": "application/vnd.openxmlformats-package.relationships+xml",
         "nuspec": "application/octet"}
content_types = ('<?xml version="1.0" encoding="utf-8"?>\n'
                 '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">\n'
                 + "".join(f'  <Default Extension="{e}" ContentType="{types.get(e, "application/octet")}" />\n'
                           for e in extensions)
                 + "</Types>\n")
rels = ('<?xml version="1.0" encoding="utf-8"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">\n'
        f'  <Relationship Type="http://schemas.microsoft.com/packaging/2010/07/manifest" '
        f'Target="/{package_id}.nuspec" Id="R0" />\n'
        "</Relationships>\n")


def add(archive, name, data):
    info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    archive.writestr(info, data)


with zipfile.ZipFile(out, "w") as archive:
    add(archive, "_rels/.rels", rels)
    add(archive, f"{package_id}.nuspec", nuspec)
    for name, path in files:
        with open(path, "rb") as source:
            add(archive, name, source.read())
    add(archive, "[Content_Types].xml", content_types)
