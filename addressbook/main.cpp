// Vornbook: edits the address lists and hands the chosen one back to the mailer.
int main() {
    return 0;
}
