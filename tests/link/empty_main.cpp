// Linked with the whole program library and nothing else of an executable: the link fails when the
// library refers to a symbol that only an executable's build values or resources would define.
int main() { return 0; }
