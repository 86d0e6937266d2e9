/* What the shared reader library (libbaler-reader.so.1) exports: everything
   marked BALER_READER_API, and nothing else (the library is built with
   hidden visibility and a version script). Empty where the library is only
   built static (Windows) or the compiler has no visibility attribute. C and
   C++. */
#ifndef BALER_BALEFILE_EXPORT_H
#define BALER_BALEFILE_EXPORT_H

#if defined(__GNUC__) && !defined(_WIN32)
#define BALER_READER_API __attribute__((visibility("default")))
#else
#define BALER_READER_API
#endif

#endif /* BALER_BALEFILE_EXPORT_H */
