#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// A private folder for one fuzzing process (in memory where /dev/shm exists), made once.
const std::string& fuzz_private_folder();

// Writes the input to `name` in the private folder and returns the file's path.
std::string write_fuzz_input(const uint8_t* data, size_t size, const std::string& name);
