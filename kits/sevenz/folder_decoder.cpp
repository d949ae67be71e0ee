/*
 * Builds the decoder chain for one folder by walking its coder graph down from the main coder.
 * Each coder input is either bound to another coder's output, which is built first and fed in, or
 * read from one of the volume's packed streams. The finished source yields the folder's unpacked
 * data.
 */
#include "kits/sevenz/folder_decoder.h"

#include <algorithm>

#include "kits/sevenz/status.h"

namespace vortel::sevenz {
namespace {

struct GraphBuilder {
  const StreamsInfo& streams;
  const Folder& folder;
  const VolumeInput& input;
  const KeyProvider& keys;
  std::vector<bool> built;

  // Depth is bounded by the folder's coder count, which the parser caps; `built` stops cycles.
  SourcePtr build(uint32_t coder_index) {
    // Reaching a coder a second time means the graph has a cycle or one output feeds two inputs,
    // and both are rejected.
    if (built[coder_index]) throw Error(ErrorKind::Corrupt, "corrupt header: coder graph has a cycle");
    built[coder_index] = true;
    uint32_t first_in = 0;
    // Inputs are numbered across the whole folder in coder order. With in_streams {1, 4, 1}, coder
    // 2's first input is 5.
    for (uint32_t i = 0; i < coder_index; ++i) first_in += folder.coders[i].in_streams;
    const Coder& coder = folder.coders[coder_index];
    std::vector<SourcePtr> inputs;
    for (uint32_t j = 0; j < coder.in_streams; ++j) {
      const uint32_t in = first_in + j;
      const auto bind = std::find_if(folder.bind_pairs.begin(), folder.bind_pairs.end(),
                                     [&](const BindPair& b) { return b.in_index == in; });
      if (bind != folder.bind_pairs.end()) {
        // A bound input names the producing coder's index directly, because each coder has exactly
        // one output.
        inputs.push_back(build(bind->out_index));
        continue;
      }
      const auto packed = std::find(folder.packed_in_indices.begin(), folder.packed_in_indices.end(), in);
      if (packed == folder.packed_in_indices.end()) throw Error(ErrorKind::Corrupt, "corrupt header: unconnected coder input");
      // Packed streams are numbered in the order of packed_in_indices, counting from the folder's
      // first_pack_stream.
      const size_t pack = folder.first_pack_stream + static_cast<size_t>(packed - folder.packed_in_indices.begin());
      inputs.push_back(std::make_unique<PackedSource>(input, streams.pack_offsets[pack], streams.pack_sizes[pack]));
    }
    return make_decoder(coder, std::move(inputs), folder.unpack_sizes[coder_index], keys);
  }
};

}  // namespace

SourcePtr make_folder_source(const StreamsInfo& streams, size_t folder_index, const VolumeInput& input,
                             const KeyProvider& keys) {
  const Folder& folder = streams.folders.at(folder_index);
  GraphBuilder builder{streams, folder, input, keys, std::vector<bool>(folder.coders.size(), false)};
  return builder.build(folder.main_coder);
}

}  // namespace vortel::sevenz
