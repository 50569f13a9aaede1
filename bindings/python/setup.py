"""The wheels carry the library, so they are platform wheels (py3-none-<platform>): the
bindings themselves are plain ctypes and run on any Python 3."""

from setuptools import setup
from setuptools.dist import Distribution

try:
    from wheel.bdist_wheel import bdist_wheel

    class PlatformWheel(bdist_wheel):
        def finalize_options(self):
            super().finalize_options()
            self.root_is_pure = False

        def get_tag(self):
            return ("py3", "none", super().get_tag()[2])

    commands = {"bdist_wheel": PlatformWheel}
except ImportError:  # building an sdist only
    commands = {}


class BinaryDistribution(Distribution):
    def has_ext_modules(self):
        return True


setup(cmdclass=commands, distclass=BinaryDistribution)
