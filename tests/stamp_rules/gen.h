#define GEN_H_CHANGE 0
