#define FAR_H_CHANGE 0
