# The fuzz targets, in the campaign's order: the program's own readers first
# (least fuzzed until now), then the round trip, then the readers built on
# libraries, then the two catch-all targets. Sourced by fuzz/run and
# fuzz/campaign. Per target: the longest input and the dictionary,
# fuzz/dict/<name>.dict. 32 KiB holds a whole small picture of every format,
# which is all a reader's paths need, and keeps the kept corpora small.
fuzz_targets=(
  bmp ico gif tga pcx wbmp pgx pnm sunraster mif jpeg_exif wmf_header
  roundtrip
  jpeg png tiff jpeg2000 wmf webp heif avif jxl
  detect convert
)

fuzz_max_len() {
  echo 32768
}

fuzz_dict() {
  case $1 in
    detect) ;;
    convert) echo fuzz/dict/roundtrip.dict ;;
    *) echo "fuzz/dict/$1.dict" ;;
  esac
}

# The sanitizers' settings for every run: a finding stops the run, leaks count.
fuzz_environment() {
  export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1:malloc_limit_mb=4096
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
  export LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp
}
