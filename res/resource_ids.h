// Resource identifiers shared by sumbright.rc and the C++ code. Plain #defines only,
// so that windres's preprocessor can read this file as well as the compiler.
#ifndef SUMBRIGHT_RES_RESOURCE_IDS_H
#define SUMBRIGHT_RES_RESOURCE_IDS_H

// Resources other than the main dialog, which is the named template "SUMBRIGHT".
#define IDR_ACCEL 104
#define IDD_PROGRESS 105
#define IDI_APP 128

// Main window controls.
#define IDC_OPEN 1002
#define IDC_STOP 1003
#define IDC_SPARE_EDIT 1004
#define IDC_PATH 1005
#define IDC_MD5_VALUE 1008
#define IDC_MD5_EXPECTED 1009
#define IDC_MD5_COMPARE 1010
#define IDC_MD5_VERDICT 1011
#define IDC_STATUS 1012
#define IDC_VERSION 1013
#define IDC_MD5_RECALL 1014
#define IDC_SHA1_RECALL 1015
#define IDC_SHA1_VALUE 1016
#define IDC_SHA1_EXPECTED 1017
#define IDC_SHA1_COMPARE 1018
#define IDC_SHA1_VERDICT 1019
#define IDC_SHA256_VALUE 1020
#define IDC_SHA256_EXPECTED 1021
#define IDC_SHA256_COMPARE 1022
#define IDC_SHA256_VERDICT 1023
#define IDC_SHA256_RECALL 1024

// Progress dialog controls; its Cancel button is the system's IDCANCEL (2).
#define IDC_PROGRESS_BAR 1030
#define IDC_PROGRESS_TEXT 1031

#endif
