# For fuzz builds whose inputs open keys: every password costs PBKDF2 or a
# long key derivation, and every wipe draws from the GOST generator, which
# with AddressSanitizer at -O0 is under one input a second. The hash,
# block-cipher, PBKDF2, generator, wipe and word-arithmetic cores of
# libhlcrypt (none of which reads outside input, all with their own
# known-answer tests) are compiled with -O2, without sanitizers, coverage or
# frame pointer (the Streebog assembly needs every register); libhlcrypt's
# parsers and the calling library keep AddressSanitizer, UBSan and coverage.
set(hlcFuzzFastCore
  hash/streebog.c hash/streebog_tables.c hash/gost94.c hash/hmac.c hash/prf.c kdf/pkcs5.c
  cipher/gost89_block.c cipher/magma.c cipher/kuznyechik.c cipher/gost15_ctx.c
  rng/random_cipher.c rng/random_output.c rng/random_stat_tests.c base/memwipe.c base/wipe_source.c
  base/words.c base/arch.c)
list(TRANSFORM hlcFuzzFastCore PREPEND ${PROJECT_SOURCE_DIR}/hlcrypt/)
set_source_files_properties(${hlcFuzzFastCore} DIRECTORY ${PROJECT_SOURCE_DIR}/hlcrypt
  PROPERTIES COMPILE_OPTIONS "-O2;-fno-sanitize=all;-fomit-frame-pointer")
