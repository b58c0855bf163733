/* expat_parse FILE: parses FILE once with expat, namespaces on (as a manifest's reader needs
   them), and prints whether it is well-formed, the seconds the parse took and the elements it
   met. bench/pack_inputs/run compiles it against Debian's libexpat1-dev to compare with the
   packer's own reader; nothing else uses it. */
#include <expat.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static unsigned long elements;

static void XMLCALL start(void *data, const XML_Char *name, const XML_Char **attributes) {
  (void)data;
  (void)name;
  (void)attributes;
  ++elements;
}

static void XMLCALL end(void *data, const XML_Char *name) {
  (void)data;
  (void)name;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: expat_parse FILE\n");
    return 2;
  }
  FILE *file = fopen(argv[1], "rb");
  if (!file || fseek(file, 0, SEEK_END) != 0)
    return 1;
  long size = ftell(file);
  char *text = malloc(size > 0 ? (size_t)size : 1);
  rewind(file);
  if (!text || fread(text, 1, (size_t)size, file) != (size_t)size)
    return 1;
  fclose(file);
  struct timespec before, after;
  clock_gettime(CLOCK_MONOTONIC, &before);
  XML_Parser parser = XML_ParserCreateNS(NULL, ' ');
  XML_SetElementHandler(parser, start, end);
  int sound = XML_Parse(parser, text, (int)size, 1) == XML_STATUS_OK;
  clock_gettime(CLOCK_MONOTONIC, &after);
  printf("%s, %.3f s, %lu elements\n",
         sound ? "well-formed" : XML_ErrorString(XML_GetErrorCode(parser)),
         (double)(after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9,
         elements);
  XML_ParserFree(parser);
  free(text);
  return sound ? 0 : 1;
}
