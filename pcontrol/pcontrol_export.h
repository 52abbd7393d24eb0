// What libCv_PControl.so exports: the window class and what tests reach of it.
#pragma once

#define CV_PCONTROL_EXPORT __attribute__((visibility("default")))
