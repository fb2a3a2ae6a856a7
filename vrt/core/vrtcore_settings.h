// Built-in values of libvrtcore that a setting may one day replace. Stored
// files and peers depend on some of them: choose once, never change.
#pragma once
