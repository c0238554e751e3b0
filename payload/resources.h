// The payloads carried in the executable as RCDATA resources, read as byte spans.
#pragma once
#include <cstddef>

#include "resources/resource_ids.h"

struct ByteSpan {
  const unsigned char* data = nullptr;
  size_t size = 0;
};

// The bytes of resource `id` of the running executable; empty when it is missing. The bytes live as
// long as the process.
ByteSpan LoadPayload(int id);
