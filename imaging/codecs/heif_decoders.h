// The HEVC (libde265) and AV1 (dav1d) decoders that libheif calls for the
// HEIF and AVIF readers: the same pictures as libheif's own plugins for
// these libraries give, with the decoder's threads taken from the core share
// of the call, where libheif's plugins start one libde265 worker, and as many
// dav1d threads as the machine has cores for every picture at once.
#pragma once

namespace imaging::heif_container {

// libheif's names for the decoders (heif_decoding_options::decoder_id).
extern const char kHevcDecoderId[];
extern const char kAv1DecoderId[];

// Initialises libheif (which registers its built-in decoders) and registers
// both decoders with it, once for the program; later calls do nothing.
void InitialiseLibheif();

// The threads that a decoder made on this thread may run while this lives
// (at least 1; other threads' decoders, such as those of a grid's tiles that
// libheif decodes on threads of its own, take 1). Every decoder thread is
// joined before libheif's decode call returns.
class DecoderThreads {
public:
    explicit DecoderThreads(unsigned threads);
    DecoderThreads(const DecoderThreads&) = delete;
    DecoderThreads& operator=(const DecoderThreads&) = delete;
    ~DecoderThreads();

private:
    unsigned previous_;
};

}  // namespace imaging::heif_container
