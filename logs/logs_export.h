// What libCv_Logs.so exports; everything else in it is hidden.
#pragma once

#define CV_LOGS_EXPORT __attribute__((visibility("default")))
