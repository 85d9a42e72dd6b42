/* The cases that a caller binding qzutl60 by ordinal runs on either platform, with what each
 * runner must provide. */
#ifndef QZUTL60_WINDOWS_CASES_H
#define QZUTL60_WINDOWS_CASES_H

#include <stdint.h>

/* The address the loaded library exports under ordinal, or null. */
void* runner_bind(int ordinal);

/* Stores a multi-string value below the local machine's server key (the key exists); 1 on
 * success. No exported function writes one, so each runner uses its platform's registry. */
int runner_write_multistring(const char* sub_key, const char* name, const char* data,
                             uint32_t size);

/* Runs the cases of group ("common", "german" or "japanese"), using work_folder for files and
 * fixture_folder for the definition-file fixtures; prints one line per case and a line per
 * failure. Returns the number of failures. */
int run_cases(const char* group, const char* work_folder, const char* fixture_folder);

#endif
