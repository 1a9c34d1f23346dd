"""Where the suite's source tree is: the one this tool belongs to, whose
presets it builds and whose revisions it checks out."""
import os

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
