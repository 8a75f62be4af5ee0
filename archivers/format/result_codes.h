/* Result codes of the archiver libraries' command calls (Unlha, Cab). */
#ifndef QM_RESULT_CODES_H
#define QM_RESULT_CODES_H

#define QM_OK 0 /* made                                                        */
/* 1 .. 32767: made; that many entries were left out because the chosen module cannot extract them */
#define QM_ERR_DISK_FULL 0x8005         /* the output disk is full                                     */
#define QM_ERR_NOT_WRITABLE 0x8006      /* the output place cannot be written                          */
#define QM_ERR_NOT_ARCHIVE 0x8010       /* the source is not an archive of this library                */
#define QM_ERR_DAMAGED 0x8011           /* the archive is damaged (bad header, bad CRC, truncated)     */
#define QM_ERR_UNKNOWN_SWITCH 0x8012    /* the command holds a switch this library does not know       */
#define QM_ERR_OUTPUT_EXISTS 0x8013     /* the output program exists and -jyo was not given            */
#define QM_ERR_SOURCE_UNREADABLE 0x8014 /* the source cannot be opened or read                      */
#define QM_ERR_MODULE_MISSING 0x8015    /* the extractor module for the chosen kind is not installed   */
#define QM_ERR_BAD_COMMAND 0x8016       /* the command text cannot be parsed (no command, no paths)    */
#define QM_ERR_NO_MEMORY 0x8018         /* out of memory                                               */
#define QM_ERR_TOO_MANY_SKIPPED 0x8019  /* more than 32767 entries would be left out                 */
#define QM_ERR_MULTIPART 0x801A         /* the cabinet is one part of a set, not a self-contained one  */
#define QM_ERR_WRITE_FAILED 0x801B      /* writing the output failed, not for want of space or rights  */
#define QM_ERR_OUTPUT_IS_SOURCE 0x801C  /* the output program would replace the source archive itself   */
#define QM_ERR_ALL_LEFT_OUT 0x801D      /* -gu0 would leave out every entry: the program would be empty */
#define QM_ERR_BAD_OUTPUT_NAME 0x801E   /* the output name would start with a dot (a hidden file)      */
/* 0x801F is the engine's own "library busy" code: never returned by a library. */

#endif
