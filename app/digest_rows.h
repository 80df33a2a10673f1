// The main window's three digest rows (MD5, SHA-1, SHA-256): their controls and the
// request's buffers that go with them, in the order the rows are always handled.
#pragma once

#include "app/app_state.h"
#include "res/resource_ids.h"

struct DigestRow {
    const char* name;
    int valueId;       // read-only box with the computed digest
    int expectedId;    // the value the user pasted
    int compareId;
    int verdictId;     // "OK", "NG" or empty
    int recallId;
    wchar_t* HashRequest::*text;      // digest text buffer
    wchar_t* HashRequest::*previous;  // the previous file's digest
};

constexpr DigestRow DIGEST_ROWS[] = {
    {"MD5", IDC_MD5_VALUE, IDC_MD5_EXPECTED, IDC_MD5_COMPARE, IDC_MD5_VERDICT, IDC_MD5_RECALL,
     &HashRequest::md5Text, &HashRequest::previousMd5},
    {"SHA-1", IDC_SHA1_VALUE, IDC_SHA1_EXPECTED, IDC_SHA1_COMPARE, IDC_SHA1_VERDICT, IDC_SHA1_RECALL,
     &HashRequest::sha1Text, &HashRequest::previousSha1},
    {"SHA-256", IDC_SHA256_VALUE, IDC_SHA256_EXPECTED, IDC_SHA256_COMPARE, IDC_SHA256_VERDICT, IDC_SHA256_RECALL,
     &HashRequest::sha256Text, &HashRequest::previousSha256},
};
