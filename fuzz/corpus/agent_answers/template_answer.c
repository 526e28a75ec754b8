/* A fuzz seed: a `filename:` tag line for the name readers, then a small C program. */
filename: sensor_driver.c

#include <stdio.h>
int main(void) { return 0; }
