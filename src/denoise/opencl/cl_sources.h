#pragma once
// The OpenCL program texts, embedded in the program so that nothing compiled at run time is
// read from a folder a user could write to.
#include <optional>
#include <string>

// The program text of an embedded resource such as "zero_mem_cl_source"; none for other names.
std::optional<std::string> clProgramSource(const std::string& resource);
