"""The wheels carry the library, so they are platform wheels (py3-none-<platform>): the
bindings themselves are plain ctypes and run on any Python 3. The platform tag is the build
machine's unless ZELVO_WHEEL_PLATFORM names it (win_amd64, win32, or the manylinux_2_NN tag
worked out from the glibc symbols the library needs)."""

import os

from setuptools import setup
from setuptools.dist import Distribution

try:
    from wheel.bdist_wheel import bdist_wheel

    class PlatformWheel(bdist_wheel):
        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            platform = os.environ.get("ZELVO_WHEEL_PLATFORM") or super().get_tag()[2]
            return ("py3", "none", platform)

    commands = {"bdist_wheel": PlatformWheel}
except ImportError:  # building an sdist only
    commands = {}


class BinaryDistribution(Distribution):
    def has_ext_modules(self):
        return True


setup(cmdclass=commands, distclass=BinaryDistribution)
